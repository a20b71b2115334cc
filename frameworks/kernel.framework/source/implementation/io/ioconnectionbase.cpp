// "tarvo.IoConnectionBaseClass": the defaults every connection inherits. It
// keeps the Url it was opened for; what a scheme does not support fails
// with a function-not-implemented error made at the call.
#include <iterator>
#include <new>

#include "implementation/io/iobases.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/io/urlresolve.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/entity.h"

// Fills a table with fallback methods, registers it at static initialisation as a component with
// its class, and creates connection objects of a given class. NewIoConnection makes the object and
// then calls Init through the interface, which puts the Url into the data block that the later
// methods read. IoNormalize, IoCopyFile and IoMove go back to the whole object through _self, so
// overridden methods take part in their work.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

ComponentDefinition ioConnectionBaseComponent{};

namespace
{

using Methods = IoConnectionMethods;

// The cast is unchecked, so the pointer must be this component's own block and not the object or
// another component's data.
IoConnectionBaseData* DataOf(void* data)
{
	return static_cast<IoConnectionBaseData*>(data);
}

// The location comes in as a parameter so that the error points at the method that was called and
// not at this helper.
ErrorMarker NotImplemented(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

void Construct(void* data)
{
	// Builds the block in memory that the caller already owns. The Url starts as null, so the
	// first StoreUrl finds a defined old value.
	new (data) IoConnectionBaseData{nullptr, nullptr};
}

void Destruct(void* data)
{
	// The Url is cleared while the block still exists; after the explicit destructor call the
	// field may no longer be touched.
	StoreUrl(&DataOf(data)->_url, nullptr);
	DataOf(data)->~IoConnectionBaseData();
}

ErrorMarker Init(void* data, const UrlObject* url)
{
	StoreUrl(&DataOf(data)->_url, const_cast<UrlObject*>(url));
	return nullptr;
}

// Hands out a reference to the field itself, so it is valid only while the object lives, and it
// reads as null before Init.
UrlObject* const& GetUrl(void* data)
{
	return DataOf(data)->_url;
}

Result<IoBrowseObject*> GetBrowseIterator(void*, GETBROWSEITERATORFLAGS)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), nullptr};
}

Result<InputStreamInterface*> OpenInputStream(void*, OPENSTREAMFLAGS)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), nullptr};
}

Result<OutputStreamInterface*> OpenOutputStream(void*, OPENSTREAMFLAGS)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), nullptr};
}

Result<InOutputStreamInterface*> OpenInOutputStream(void*, OPENSTREAMFLAGS)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), nullptr};
}

Result<Int> GetContentLength(void*)
{
	// The 0 only fills the result and doesn't mean an empty resource; callers have to look at
	// _error first.
	return {NotImplemented(TARVO_SOURCE_LOCATION), 0};
}

// There is no error to return here, so the answer is UNKNOWN. MoveThroughStreams goes ahead only
// on NONEXISTENT and therefore treats UNKNOWN as an existing destination.
IODETECT IoDetect(void*)
{
	return IODETECT::UNKNOWN;
}

// Lower-casing and dot segments as the flags ask; a scheme with rules of its
// own overrides it.
Result<UrlObject*> Normalize(void* data, NORMALIZEFLAGS flags)
{
	return NormalizeUrlByDefault(DataOf(data)->_url, flags);
}

// Through the method table, so that a subclass's Normalize takes part.
Result<NormalizedUrl> IoNormalize(void* data, NORMALIZEFLAGS flags)
{
	const Result<UrlObject*> normalized = CallObjectFunction<Methods::NormalizeMethod>(DataOf(data)->_self, ioConnectionInterfaceDeclaration,
		Methods::NORMALIZE, Result<UrlObject*>{PrivateGetNullReturnError(3), nullptr}, flags);
	// Error and value are passed on together, so a failing Normalize shows through unchanged.
	return {normalized._error, {normalized._value, false}};
}

Result<IOATTRIBUTES> IoGetAttributes(void*)
{
	// CopyMetadata takes this error as a reason to skip the attributes; the copy itself still
	// succeeds.
	return {NotImplemented(TARVO_SOURCE_LOCATION), IOATTRIBUTES::NONE};
}

ErrorMarker IoSetAttributes(void*, IOATTRIBUTES, IOATTRIBUTES)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

Result<UniversalDateTime> IoGetTime(void*, IOTIMEMODE)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), {}};
}

ErrorMarker IoSetTime(void*, IOTIMEMODE, const UniversalDateTime&)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

// With this default a move can't finish: MoveThroughStreams copies first, gets this error and then
// reports that the source couldn't be deleted.
ErrorMarker IoDelete(void*, Bool)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

ErrorMarker IoCreateDirectory(void*, Bool, CreatedFolderList*)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

// Whatever the schemes: through streams; overwrite and removeReadOnly have no
// meaning there.
ErrorMarker IoCopyFile(void* data, const UrlObject* destination, Bool, Bool)
{
	return CopyThroughStreams(DataOf(data)->_self, destination);
}

ErrorMarker IoMove(void* data, const UrlObject* destination)
{
	// Passes the object, not the data block, because the move calls IoCopyFile and IoDelete
	// through the method table.
	return MoveThroughStreams(DataOf(data)->_self, destination);
}

ErrorMarker IoRename(void*, const UrlObject*)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

ErrorMarker IoGetFreeVolumeSpace(void*, Int&, Int&)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

ErrorMarker IoShowInOS(void*, IOSHOWINOSFLAGS)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

// The order must follow the method indices in IoConnectionMethods, since calls pick a slot by
// index. All slots share one type, so two swapped entries would still compile.
const MethodSlot connectionMethods[] = {AsMethodSlot(&Init), AsMethodSlot(&GetUrl), AsMethodSlot(&GetBrowseIterator), AsMethodSlot(&OpenInputStream),
	AsMethodSlot(&OpenOutputStream), AsMethodSlot(&OpenInOutputStream), AsMethodSlot(&GetContentLength), AsMethodSlot(&IoDetect),
	AsMethodSlot(&Normalize), AsMethodSlot(&IoNormalize), AsMethodSlot(&IoGetAttributes), AsMethodSlot(&IoSetAttributes), AsMethodSlot(&IoGetTime),
	AsMethodSlot(&IoSetTime), AsMethodSlot(&IoDelete), AsMethodSlot(&IoCreateDirectory), AsMethodSlot(&IoCopyFile), AsMethodSlot(&IoMove),
	AsMethodSlot(&IoRename), AsMethodSlot(&IoGetFreeVolumeSpace), AsMethodSlot(&IoShowInOS)};
// Catches a missing or surplus entry, but not a wrong order.
static_assert(std::size(connectionMethods) == Methods::COUNT);
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionMethods, Int(std::size(connectionMethods))}};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};

constexpr UsedEntity USED_ENTITIES[] = {
	{false, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, "tarvo/datadictionaryobject"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration dictionarySuperclass{};
ClassDefinition connectionBaseClass{};

// The initialiser runs the registration during static initialisation. The superclass declaration
// is registered before DefineClass receives it.
const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	// Size and alignment must be those of the type that Construct places in the block.
	DefineKernelComponent(ioConnectionBaseComponent, IO_CONNECTION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&Construct, &Destruct, nullptr, nullptr, &CopyNotImplemented<&ioConnectionBaseComponent>}, Int(sizeof(IoConnectionBaseData)),
		Int(alignof(IoConnectionBaseData)), connectionInterfaces, connectionBlocks);
	RegisterModuleDeclarationByName(&dictionarySuperclass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(connectionBaseClass, IO_CONNECTION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &ioConnectionBaseComponent,
		&dictionarySuperclass);
	return true;
}();

} // namespace

// On success the caller gets the new object's reference and has to release it; on failure there is
// nothing to release.
Result<void*> NewIoConnection(ClassImpl* cls, const UrlObject* url)
{
	const Result<void*> created = NewObjectOf(cls);
	if (created._error)
		return created;
	// Goes through the interface so that a subclass's own Init runs.
	const ErrorMarker error = CallObjectFunctionOr<IoConnectionMethods::InitMethod>(created._value, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::INIT, [] { return PrivateGetNullReturnError(3); }, url);
	if (error)
	{
		// Init failed, so the half-made object is given up here; otherwise it would leak.
		ReleaseObjectRef(created._value);
		return {error, nullptr};
	}
	return created;
}

} // namespace tarvo
