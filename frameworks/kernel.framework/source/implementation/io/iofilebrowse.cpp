// "tarvo.IoFileBrowseClass": the entries of one folder of the file system.
// The names are read once per Init or Reset and handed out in the byte order
// of the names, so every walk of a folder is the same on every file system;
// each entry is examined with lstat when the iterator reaches it.
#include "implementation/io/iofilebrowse.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "implementation/io/iobases.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "sys_linux/filebrowseiterator.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/mac_url.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringoutput.h"
#include "tarvo/validutf8.h"

// The iterator works on a snapshot of names: Init keeps the connection and flags and calls Reset,
// which reads the folder and moves to the first entry through GetNext. GetNext takes names one by
// one and lets ExamineEntry build the Url and collect flags and size, passing over entries that
// cannot be used. The getters then answer from that stored state, apart from attributes and time,
// which are asked of the entry's Url. HasEntry tells whether the state belongs to a current entry,
// so callers check it after each step.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using Methods = IoBrowseMethods;

// The state of one walk. _listing says whether GetNext may be called, _hasEntry whether the last
// step found something; at the end of the folder both are false.
struct FileBrowseData
{
	void* _self;
	FolderNames _names;
	// The next name to hand out.
	Int _next;
	// False before a successful Reset and after the last entry.
	Bool _listing;
	Bool _hasEntry;
	GETBROWSEITERATORFLAGS _browseFlags;
	// Describes the current entry only; GetNext clears it before each name.
	IOBROWSEFLAGS _flags;
	// -1 for folders.
	Int _size;
	// Held.
	void* _connection;
	// The folder's Url, and the template each entry's Url is cloned from.
	UrlObject* _base;
	UrlObject* _current;
	// Null unless the entries are normalised.
	UrlObject* _normalized;
};

FileBrowseData* DataOf(void* data)
{
	return static_cast<FileBrowseData*>(data);
}

ComponentDefinition fileBrowseComponent{};

void Construct(void* data)
{
	new (data) FileBrowseData{nullptr, {}, 0, false, false, GETBROWSEITERATORFLAGS::NONE, IOBROWSEFLAGS::NONE, -1, nullptr, nullptr, nullptr,
		nullptr};
}

void Destruct(void* data)
{
	FileBrowseData* self = DataOf(data);
	for (UrlObject** url : {&self->_base, &self->_current, &self->_normalized})
		StoreUrl(url, nullptr);
	if (self->_connection)
		ReleaseObjectRef(self->_connection);
	self->~FileBrowseData();
}

// Declared early because Reset finishes by moving to the first entry.
ErrorMarker GetNext(void* data);

ErrorMarker Reset(void* data)
{
	FileBrowseData* self = DataOf(data);
	// The old walk is dropped before anything can fail. After a failed Reset the iterator has no
	// entry and refuses GetNext, instead of going on with names of the earlier read.
	self->_hasEntry = false;
	self->_listing = false;
	self->_names.Clear();
	self->_next = 0;
	const Result<char*> path = SystemPathText(self->_base);
	if (path._error)
		return path._error;
	int code = 0;
	const FolderNames::RESULT read = self->_names.Read(path._value, &code);
	// Freed before the result is looked at, so none of the returns below has to do it.
	FreePlatformText(path._value);
	switch (read)
	{
	case FolderNames::RESULT::OK:
		break;
	case FolderNames::RESULT::CANNOT_OPEN:
		// With the flag, a folder that cannot be opened counts as empty: no error and no entry.
		// _listing stays false, so a GetNext after this is refused.
		if (HasFlag(self->_browseFlags, GETBROWSEITERATORFLAGS::NO_ERROR_ON_MISSING_DIRECTORY))
			return nullptr;
		return IoErrnoError(TARVO_SOURCE_LOCATION, self->_base, code);
	case FolderNames::RESULT::READ_FAILED:
		return IoErrnoError(TARVO_SOURCE_LOCATION, self->_base, code);
	case FolderNames::RESULT::TOO_MANY:
	{
		String* message = UrlMessage("Folder ", self->_base, " has too many entries.");
		const ErrorMarker error = IoError(TARVO_SOURCE_LOCATION, self->_base, message);
		if (message)
			ReleaseStringRef(message);
		return error;
	}
	case FolderNames::RESULT::OUT_OF_MEMORY:
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	// Set only after a complete read, and before GetNext, which fails without it.
	self->_listing = true;
	self->_size = -1;
	StoreUrl(&self->_normalized, nullptr);
	return GetNext(data);
}

ErrorMarker Init(void* data, IoConnectionObject* connection, GETBROWSEITERATORFLAGS flags)
{
	FileBrowseData* self = DataOf(data);
	// Flags and folder must be stored before Reset, which reads both.
	self->_browseFlags = flags;
	HoldBrowseConnection(&self->_connection, &self->_base, connection);
	return Reset(data);
}

// A name the Urls cannot hold would stop every walk of the folder (module
// search, recursive delete), so it is reported and passed over.
void ReportSkippedName(const UrlObject* folder)
{
	// Without memory for the message nothing is reported, but the entry is skipped all the same.
	if (String* line = UrlMessage("Skipping folder entry with a name that is not UTF-8 in ", folder, "."))
	{
		DebugOutputString(OUTPUT_DIAGNOSTIC, line, __LINE__, __FILE__);
		ReleaseStringRef(line);
	}
}

// Tells GetNext how to go on: stop at this entry, try the next name, or return the error.
enum class ENTRY
{
	FOUND,
	SKIPPED,
	FAILED,
};

// Makes the current Url of the name and reads the entry's lstat data.
ENTRY ExamineEntry(FileBrowseData* self, const char* name, ErrorMarker* error)
{
	// Checked on the raw bytes before they become a string, since file names on Linux need not be
	// UTF-8.
	if (!IsValidUtf8(name, Int(strlen(name))))
	{
		ReportSkippedName(self->_base);
		return ENTRY::SKIPPED;
	}
	String* text = nullptr;
	AppendTextToString(text, name);
	// A clone, because appending the name changes the Url and the folder's own Url is needed for
	// the next entry.
	UrlObject* current = text ? CloneUrl(TARVO_SOURCE_LOCATION, self->_base) : nullptr;
	if (!current)
	{
		if (text)
			ReleaseStringRef(text);
		*error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		return ENTRY::FAILED;
	}
	StoreUrl(&self->_current, current);
	const Bool appended = AppendUrlNameSlot(current, text) == nullptr;
	ReleaseStringRef(text);
	// A name the Url refuses is passed over like one that is not UTF-8, without ending the walk.
	if (!appended)
		return ENTRY::SKIPPED;
	// Taken from the plain Url before any normalising, so lstat examines the entry under the name
	// that was read.
	const Result<char*> path = SystemPathText(current);
	if (path._error)
	{
		*error = path._error;
		return ENTRY::FAILED;
	}
	if (HasFlag(self->_browseFlags, GETBROWSEITERATORFLAGS::NORMALIZE_ENTRIES))
	{
		const NormalizedUrl normalized = Url(current).IoNormalize(NORMALIZEFLAGS::SCHEME_BASED);
		// An empty or missing result leaves the field null, and EntryUrl falls back to the plain
		// Url.
		if (normalized._url && !IsUrlEmpty(normalized._url))
			StoreUrl(&self->_normalized, normalized._url);
		if (normalized._url)
			ReleaseUrlRef(normalized._url);
	}
	struct stat status{};
	// lstat describes a link itself, not its target: a link to a folder is reported as a link with
	// its own size, not as a directory, so a recursive walk does not follow it.
	const Bool found = lstat(path._value, &status) == 0;
	// Saved at once, because freeing the path below may change errno.
	const int failure = errno;
	FreePlatformText(path._value);
	if (!found)
	{
		// Removed since the folder was read.
		if (failure == ENOENT)
			return ENTRY::SKIPPED;
		*error = IoErrnoError(TARVO_SOURCE_LOCATION, current, failure);
		return ENTRY::FAILED;
	}
	// Folders keep the size of -1 set by GetNext; everything else gets the size from lstat.
	if (S_ISDIR(status.st_mode))
		self->_flags = self->_flags | IOBROWSEFLAGS::IS_DIRECTORY;
	else
	{
		self->_size = Int(status.st_size);
		if (S_ISLNK(status.st_mode))
			self->_flags = self->_flags | IOBROWSEFLAGS::IS_LINK;
	}
	// Looks at the owner's write bit alone. Mode 0464 counts as read-only here although the group
	// may write; the connection's GetAttributes would not call it read-only.
	if (!(status.st_mode & S_IWUSR))
		self->_flags = self->_flags | IOBROWSEFLAGS::IS_READONLY;
	if (name[0] == '.')
		self->_flags = self->_flags | IOBROWSEFLAGS::IS_HIDDEN | IOBROWSEFLAGS::IS_DOT_NAME;
	return ENTRY::FOUND;
}

ErrorMarker GetNext(void* data)
{
	FileBrowseData* self = DataOf(data);
	self->_hasEntry = false;
	// The step past the last entry succeeds with HasEntry false; calling once more after that ends
	// here.
	if (!self->_listing)
		return IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("Invalid handle."));
	while (self->_next < self->_names.GetCount())
	{
		// The index moves on before the entry is examined. After an error the walk can therefore
		// be continued, and the next call starts behind the failing name.
		const char* name = self->_names[self->_next++];
		// ExamineEntry only adds flags and sets a size for non-folders, so values left from the
		// previous entry would otherwise stay.
		self->_flags = IOBROWSEFLAGS::NONE;
		self->_size = -1;
		StoreUrl(&self->_normalized, nullptr);
		ErrorMarker error = nullptr;
		switch (ExamineEntry(self, name, &error))
		{
		case ENTRY::FOUND:
			self->_hasEntry = true;
			return nullptr;
		case ENTRY::SKIPPED:
			break;
		case ENTRY::FAILED:
			return error;
		}
	}
	// The names are no longer needed. Url, flags and size keep their last values, so HasEntry has
	// to be asked before using them.
	self->_listing = false;
	self->_names.Clear();
	return nullptr;
}

// Refers to the iterator's own field and adds no reference, unlike GetCurrentPath.
UrlObject* const& GetBasePath(void* data)
{
	return DataOf(data)->_base;
}

Bool HasEntry(void* data)
{
	return DataOf(data)->_hasEntry;
}

// The normalised Url when there is one.
UrlObject* EntryUrl(const FileBrowseData* self)
{
	return self->_normalized ? self->_normalized : self->_current;
}

// Adds a reference that the caller must release. Null as long as no entry has been examined.
UrlObject* GetCurrentPath(void* data)
{
	UrlObject* url = EntryUrl(DataOf(data));
	if (url)
		AddReference(url);
	return url;
}

IOBROWSEFLAGS IoGetFlags(void* data)
{
	return DataOf(data)->_flags;
}

// Asked through the Url rather than taken from the stored lstat data, so the result may be newer
// than the flags, or an error if the entry has gone.
Result<IOATTRIBUTES> IoGetAttributes(void* data)
{
	return Url(EntryUrl(DataOf(data))).IoGetAttributes();
}

// Of the plain Url, never the normalised one.
Result<UniversalDateTime> IoGetTime(void* data, IOTIMEMODE mode)
{
	return Url(DataOf(data)->_current).IoGetTime(mode);
}

Int GetSize(void* data)
{
	return DataOf(data)->_size;
}

String* GetExtraData(void*)
{
	return nullptr;
}

const MethodSlot browseMethods[] = {AsMethodSlot(&Init), AsMethodSlot(&GetBasePath), AsMethodSlot(&Reset), AsMethodSlot(&GetNext),
	AsMethodSlot(&HasEntry), AsMethodSlot(&GetCurrentPath), AsMethodSlot(&IoGetFlags), AsMethodSlot(&IoGetAttributes), AsMethodSlot(&IoGetTime),
	AsMethodSlot(&GetSize), AsMethodSlot(&GetExtraData)};
// Guards the number of slots, not their order; two swapped lines would still compile.
static_assert(std::size(browseMethods) == Methods::COUNT);
const ComponentMethods browseBlocks[] = {{&ioBrowseInterfaceDeclaration, browseMethods, Int(std::size(browseMethods))}};
const ObjectInterfaceDeclaration* const browseInterfaces[] = {&ioBrowseInterfaceDeclaration};

constexpr const char* FILE_BROWSE_CLASS_ID = "tarvo.IoFileBrowseClass";

ObjectDeclaration browseBaseDeclaration{};
ClassDefinition fileBrowseClass{};

// The component and the base declaration come first, since DefineClass links the class to both.
const bool defined = [] {
	DefineKernelComponent(fileBrowseComponent, FILE_BROWSE_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&Construct, &Destruct, nullptr, nullptr, &CopyNotImplemented<&fileBrowseComponent>}, Int(sizeof(FileBrowseData)),
		Int(alignof(FileBrowseData)), browseInterfaces, browseBlocks);
	RegisterModuleDeclarationByName(&browseBaseDeclaration, EntityBase::KIND::OBJECT, IO_BROWSE_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(fileBrowseClass, FILE_BROWSE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &fileBrowseComponent, &browseBaseDeclaration);
	return true;
}();

} // namespace

Result<IoBrowseObject*> OpenFileBrowseIterator(void* connection, GETBROWSEITERATORFLAGS flags)
{
	return NewIoBrowseIterator(fileBrowseClass._class, connection, flags);
}

} // namespace tarvo
