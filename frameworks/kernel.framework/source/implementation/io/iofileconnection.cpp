// The file connection ("tarvo.IoConnectionFileClass"), a subclass of the
// connection base: it owns the open-file state its streams work on and
// answers the file-system operations of its Url.
#include <sys/stat.h>

#include <iterator>
#include <new>

#include "implementation/io/iobases.h"
#include "implementation/io/iofilebrowse.h"
#include "implementation/io/iofilestreams.h"
#include "implementation/io/iofilesystem.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlio.h"
#include "implementation/io/urlresolve.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/usedentities.h"
#include "implementation/objectmodel/classimpl.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/ioconnection.h"

// The connection answers each call in one of three ways. Opening streams and browsing goes to the
// file units, which get the connection's data or object; file-system operations go to helper
// functions with the Url that the base class keeps; copying, moving or renaming to a destination
// that is not a file Url is passed on to the base class. Methods find the Url through the object
// pointer in the component data, so it is not stored twice. The slot table at the end fixes which
// function serves which method.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

// Outside the unnamed namespace, so other units can refer to it. Within this unit it also marks
// the component from which inherited calls start.
ComponentDefinition fileConnectionComponent{};

namespace
{

using Methods = IoConnectionMethods;

FileConnectionData* ConnectionOf(void* data)
{
	return static_cast<FileConnectionData*>(data);
}

// Starts with a default file state; no file is opened until a stream is asked for.
void ConstructConnection(void* data)
{
	new (data) FileConnectionData{nullptr, IoFileState{}};
}

void DestructConnection(void* data)
{
	FileConnectionData* self = ConnectionOf(data);
	// Must run before the destructor call, while the state is still alive.
	ReleaseFileState(self->_state);
	self->~FileConnectionData();
}

// The base part keeps the Url.
const UrlObject* UrlOf(void* data)
{
	// Goes through the object rather than the component data. The result is borrowed and must not
	// be released.
	return ConnectionBaseUrl(ConnectionOf(data)->_self);
}

Result<IoBrowseObject*> GetConnectionBrowseIterator(void* data, GETBROWSEITERATORFLAGS flags)
{
	// Passes the whole object, because the iterator holds the connection and takes the folder from
	// it.
	return OpenFileBrowseIterator(ConnectionOf(data)->_self, flags);
}

Result<InputStreamInterface*> OpenConnectionInputStream(void* data, OPENSTREAMFLAGS flags)
{
	// Passes the data by reference, so the stream works on the file state of this connection and
	// not on a copy.
	return OpenFileInputStream(*ConnectionOf(data), flags);
}

Result<OutputStreamInterface*> OpenConnectionOutputStream(void* data, OPENSTREAMFLAGS flags)
{
	return OpenFileOutputStream(*ConnectionOf(data), flags);
}

Result<InOutputStreamInterface*> OpenConnectionInOutputStream(void* data, OPENSTREAMFLAGS flags)
{
	return OpenFileInOutputStream(*ConnectionOf(data), flags);
}

// The stream's release closes the file again.
Result<Int> GetContentLength(void* data)
{
	const Result<InputStreamInterface*> stream = OpenFileInputStream(*ConnectionOf(data), OPENSTREAMFLAGS::NONE);
	// An empty result without an error is turned into one, so callers do not take the 0 for the
	// length of an empty file.
	if (!stream._value)
		return {stream._error ? stream._error : PrivateGetNullReturnError(0), 0};
	// Read before the stream is released. An error of this call is returned along with the value.
	const Result<Int> length = stream._value->GetStreamLength();
	ReleaseObjectRef(stream._value);
	return length;
}

IODETECT DetectConnection(void* data)
{
	return UrlIoDetect(UrlOf(data));
}

// Paths are bytes: no case folding, no composition; the scheme's own
// normalisation resolves dot segments only.
Result<UrlObject*> Normalize(void* data, NORMALIZEFLAGS flags)
{
	// With SCHEME_BASED all other requested flags are replaced by the resolving of dot segments.
	// Without it the request is kept except for the CASE bits, because names differing in case can
	// be different files.
	const UInt32 kept = HasFlag(flags, NORMALIZEFLAGS::SCHEME_BASED) ? UInt32(NORMALIZEFLAGS::RESOLVE_DOT_SEGMENTS)
																   : UInt32(flags) & ~UInt32(NORMALIZEFLAGS::CASE);
	return NormalizeUrlByDefault(UrlOf(data), NORMALIZEFLAGS(kept));
}

// Normalises the text first and then resolves symbolic links. The flag in the result is true only
// when the returned Url comes from that second step.
Result<NormalizedUrl> IoNormalize(void* data, NORMALIZEFLAGS flags)
{
	const Result<UrlObject*> normalized = Normalize(data, flags);
	if (normalized._error)
		return {normalized._error, {nullptr, false}};
	UrlObject* resolved = normalized._value ? SysResolveSymbolicLink(normalized._value) : nullptr;
	// A link that cannot be resolved is not an error: the normalised Url is handed over as it is,
	// marked false.
	if (!resolved)
		return {nullptr, {normalized._value, false}};
	// The resolved Url takes its place, so the intermediate one is released here; on the path
	// above it goes to the caller instead.
	ReleaseUrlRef(normalized._value);
	return {nullptr, {resolved, true}};
}

// Pairs each permission bit of the file mode with its attribute; GetAttributes walks the table and
// adds those that are set.
constexpr struct
{
	mode_t _mode;
	IOATTRIBUTES _attribute;
} PERMISSIONS[] = {{S_IRUSR, IOATTRIBUTES::OWNER_READ}, {S_IWUSR, IOATTRIBUTES::OWNER_WRITE}, {S_IXUSR, IOATTRIBUTES::OWNER_EXECUTE},
	{S_IRGRP, IOATTRIBUTES::GROUP_READ}, {S_IWGRP, IOATTRIBUTES::GROUP_WRITE}, {S_IXGRP, IOATTRIBUTES::GROUP_EXECUTE},
	{S_IROTH, IOATTRIBUTES::OTHERS_READ}, {S_IWOTH, IOATTRIBUTES::OTHERS_WRITE}, {S_IXOTH, IOATTRIBUTES::OTHERS_EXECUTE}};

Result<IOATTRIBUTES> GetAttributes(void* data)
{
	struct stat status{};
	if (ErrorMarker error = SysLinkStatus(UrlOf(data), status))
		return {error, IOATTRIBUTES::NONE};
	// READONLY needs all three write bits to be clear. Mode 0444 gives READONLY and the three read
	// attributes; mode 0644 gives those three and OWNER_WRITE, without READONLY.
	IOATTRIBUTES attributes = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? IOATTRIBUTES::NONE : IOATTRIBUTES::READONLY;
	for (const auto& permission : PERMISSIONS)
		if (status.st_mode & permission._mode)
			attributes = attributes | permission._attribute;
	return {nullptr, attributes};
}

ErrorMarker SetAttributes(void* data, IOATTRIBUTES flags, IOATTRIBUTES mask)
{
	return SysSetFileAttributes(UrlOf(data), flags, mask);
}

// Whole seconds; any mode but the two named gives the status-change time.
Result<UniversalDateTime> GetTime(void* data, IOTIMEMODE mode)
{
	struct stat status{};
	if (ErrorMarker error = SysLinkStatus(UrlOf(data), status))
		return {error, {}};
	const Int seconds = mode == IOTIMEMODE::ACCESSED ? Int(status.st_atim.tv_sec)
		: mode == IOTIMEMODE::MODIFIED				 ? Int(status.st_mtim.tv_sec)
													 : Int(status.st_ctim.tv_sec);
	// Zero seconds, the Unix epoch itself, is reported as an error and not as a time.
	if (seconds == 0)
		return {IoError(TARVO_SOURCE_LOCATION, UrlOf(data), GetStringLiteral("CallStat returned illegal time value")), {}};
	return {nullptr, UniversalDateTime::FromUnixTimestamp(seconds)};
}

ErrorMarker SetTime(void* data, IOTIMEMODE mode, const UniversalDateTime& time)
{
	return SysSetFileTime(UrlOf(data), mode, time);
}

ErrorMarker Delete(void* data, Bool force)
{
	return SysDeleteFile(UrlOf(data), force);
}

ErrorMarker CreateConnectionDirectory(void* data, Bool createParents, CreatedFolderList* created)
{
	return UrlIoCreateDirectory(UrlOf(data), createParents, created);
}

// A copy or move onto the connection's own Url does nothing, when there is
// something to keep.
Bool IsOwnUrl(void* data, const UrlObject* destination)
{
	// The pointer test spares the comparison for the same object. A null destination is not the
	// own Url, so it goes on to the base class.
	return destination == UrlOf(data) || (destination && CompareUrls(destination, UrlOf(data), 1) == 0);
}

// Lets a copy or move onto itself succeed only if the file can be examined; a failing status call
// gives the error below.
ErrorMarker CheckOwnUrlExists(void* data)
{
	struct stat status{};
	if (!SysLinkStatus(UrlOf(data), status))
		return nullptr;
	return IoError(TARVO_SOURCE_LOCATION, UrlOf(data), GetStringLiteral("Url does not exist."));
}

// Checks for null first, so callers can pass the destination on unchecked.
Bool IsFileDestination(const UrlObject* destination)
{
	return destination && GetUrlScheme(destination) == URLSCHEME_FILESYSTEM;
}

ErrorMarker CopyFile(void* data, const UrlObject* destination, Bool overwrite, Bool removeReadOnly)
{
	// Comes before the scheme test, so a file is not handed to SysCopyFile as source and
	// destination at once.
	if (IsOwnUrl(data, destination))
		return CheckOwnUrlExists(data);
	if (IsFileDestination(destination))
		return SysCopyFile(UrlOf(data), destination, overwrite, removeReadOnly);
	// Another scheme, or no destination at all, is left to the base class. Naming this component
	// makes the search start behind it; calling the method on the object would lead back here.
	return CallInheritedMethod<Methods::IoCopyFileMethod>(ConnectionOf(data)->_self, fileConnectionComponent, ioConnectionInterfaceDeclaration,
		Methods::IO_COPY_FILE, PrivateGetNullReturnError(3), destination, overwrite, removeReadOnly);
}

ErrorMarker Move(void* data, const UrlObject* destination)
{
	// The same order as in CopyFile: own Url, then file destination, then the base class.
	if (IsOwnUrl(data, destination))
		return CheckOwnUrlExists(data);
	if (IsFileDestination(destination))
		return SysMoveFile(UrlOf(data), destination);
	return CallInheritedMethod<Methods::IoMoveMethod>(ConnectionOf(data)->_self, fileConnectionComponent, ioConnectionInterfaceDeclaration,
		Methods::IO_MOVE, PrivateGetNullReturnError(3), destination);
}

// Has no test for the own Url, unlike CopyFile and Move: a file destination goes straight to
// SysRenameFile.
ErrorMarker Rename(void* data, const UrlObject* destination)
{
	if (IsFileDestination(destination))
		return SysRenameFile(UrlOf(data), destination);
	return CallInheritedMethod<Methods::IoRenameMethod>(ConnectionOf(data)->_self, fileConnectionComponent, ioConnectionInterfaceDeclaration,
		Methods::IO_RENAME, PrivateGetNullReturnError(3), destination);
}

ErrorMarker GetFreeVolumeSpace(void* data, Int& freeBytes, Int& totalBytes)
{
	return SysGetFreeVolumeSpace(UrlOf(data), freeBytes, totalBytes);
}

ErrorMarker ShowInOS(void* data, IOSHOWINOSFLAGS flags)
{
	return SysShowInOS(UrlOf(data), flags);
}

// One line per slot, in slot order; the base keeps the Url (Init) and
// answers GetUrl.
const MethodSlot connectionMethods[] = {
	nullptr, // INIT
	nullptr, // GET_URL
	AsMethodSlot(&GetConnectionBrowseIterator), // GET_BROWSE_ITERATOR
	AsMethodSlot(&OpenConnectionInputStream), // OPEN_INPUT_STREAM
	AsMethodSlot(&OpenConnectionOutputStream), // OPEN_OUTPUT_STREAM
	AsMethodSlot(&OpenConnectionInOutputStream), // OPEN_IN_OUTPUT_STREAM
	AsMethodSlot(&GetContentLength), // GET_CONTENT_LENGTH
	AsMethodSlot(&DetectConnection), // IO_DETECT
	AsMethodSlot(&Normalize), // NORMALIZE
	AsMethodSlot(&IoNormalize), // IO_NORMALIZE
	AsMethodSlot(&GetAttributes), // IO_GET_ATTRIBUTES
	AsMethodSlot(&SetAttributes), // IO_SET_ATTRIBUTES
	AsMethodSlot(&GetTime), // IO_GET_TIME
	AsMethodSlot(&SetTime), // IO_SET_TIME
	AsMethodSlot(&Delete), // IO_DELETE
	AsMethodSlot(&CreateConnectionDirectory), // IO_CREATE_DIRECTORY
	AsMethodSlot(&CopyFile), // IO_COPY_FILE
	AsMethodSlot(&Move), // IO_MOVE
	AsMethodSlot(&Rename), // IO_RENAME
	AsMethodSlot(&GetFreeVolumeSpace), // IO_GET_FREE_VOLUME_SPACE
	AsMethodSlot(&ShowInOS), // IO_SHOW_IN_OS
};
// Catches a missing or extra line but not two lines in the wrong order, so the names beside the
// slots have to be kept right by hand.
static_assert(std::size(connectionMethods) == Methods::COUNT);
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionMethods, Int(std::size(connectionMethods))}};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};

constexpr const char* FILE_CONNECTION_ID = "tarvo.IoConnectionFileClass";

constexpr UsedEntity USED_ENTITIES[] = {
	{false, IO_CONNECTION_BASE_CLASS_ID, "tarvo/ioconnection"},
};

// Ready before the dynamic initialiser below fills it, since constinit rules out initialisation at
// run time.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration connectionBase{};
ClassDefinition fileConnectionClass{};

// The base class is referenced and declared, and the component defined, before DefineClass joins
// them. The copy callback only reports that copying is not implemented, as an open-file state
// belongs to one connection.
const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	RegisterModuleDeclarationByName(&connectionBase, EntityBase::KIND::OBJECT, IO_CONNECTION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineKernelComponent(fileConnectionComponent, FILE_CONNECTION_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructConnection, &DestructConnection, nullptr, nullptr, &CopyNotImplemented<&fileConnectionComponent>},
		Int(sizeof(FileConnectionData)), Int(alignof(FileConnectionData)), connectionInterfaces, connectionBlocks);
	DefineClass(fileConnectionClass, FILE_CONNECTION_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &fileConnectionComponent, &connectionBase);
	return true;
}();

} // namespace

// The way in for code outside this unit: the class itself stays private, and the Url is passed on
// for the new connection.
Result<void*> OpenFileConnection(const UrlObject* url)
{
	return NewIoConnection(fileConnectionClass._class, url);
}

} // namespace tarvo
