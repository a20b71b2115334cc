// The scheme "handler": a read-only folder whose entries are the other
// registered schemes whose roots can be browsed, so that a caller can
// discover the top-level places the system reaches.
#include <iterator>
#include <new>
#include <utility>

#include "implementation/errors/kernelerrors.h"
#include "implementation/io/iobases.h"
#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/iohandler.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/usedentities.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/basearray.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/iohandler.h"

// Takes a snapshot of the registered schemes and lets a caller walk it. Control passes through
// three classes: the handler's OpenConnection makes a connection, the connection's
// GetBrowseIterator makes an iterator, and the iterator's Init fills its list by asking the root
// of each candidate scheme for an iterator of its own. Stepping and reading then touch only that
// list, so a scheme registered later shows up after Reset, which builds the list again. The
// classes and the registry entry are defined during static initialisation, at the end.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* CONNECTION_CLASS_ID = "net.tarvo.io.connection.handler.IoConnectionHandlerImpl";
constexpr const char* HANDLER_CLASS_ID = "net.tarvo.io.handler.IoHandlerHandler";
constexpr const char* BROWSE_CLASS_ID = "net.tarvo.io.browseiterator.handler.IoHandlerBrowseImpl";

// One listed scheme: its text and a Url of the scheme with nothing else set.
struct ListedScheme
{
	// Owns one reference, which the destructor drops; null in a default or moved-from entry.
	String* _name = nullptr;
	Url _url;

	ListedScheme() = default;
	// Emptying the source keeps the name from being released twice when an entry moves to new
	// storage.
	ListedScheme(ListedScheme&& src) noexcept : _name(std::exchange(src._name, nullptr)), _url(std::move(src._url)) {}
	ListedScheme& operator=(ListedScheme&&) = delete;
	~ListedScheme()
	{
		if (_name)
			ReleaseStringRef(_name);
	}
};

// The state of one iterator. _current stays between 0 and the number of entries, and BuildEntries
// sets it back to 0 whenever it empties the list.
struct HandlerBrowseData
{
	void* _self;
	BaseArray<ListedScheme> _entries;
	// Equal to the count at the end.
	Int _current;
	// Kept, not used.
	GETBROWSEITERATORFLAGS _flags;
};

ComponentDefinition connectionComponent{};
ComponentDefinition handlerComponent{};
ComponentDefinition browseComponent{};
ClassDefinition connectionClass{};
ClassDefinition handlerClass{};
ClassDefinition browseClass{};

// A new object (one reference) of the class, initialised by the slot.
template <typename INIT, typename... ARGS>
Result<void*> NewInitialised(const ClassDefinition& definition, const ObjectInterfaceDeclaration& interface, Int slot, ARGS... args)
{
	// The object exists before its init slot has run, so a failed init drops the one reference
	// below and the caller gets the error with a null object, not a half-initialised one.
	const Result<void*> created = NewObjectOf(definition._class);
	if (created._error)
		return created;
	const ErrorMarker error = CallObjectFunction<INIT>(created._value, interface, slot, PrivateGetNullReturnError(3), args...);
	if (!error)
		return created;
	ReleaseObjectRef(created._value);
	return {error, nullptr};
}

// The handler and the connection: a connection for any Url of the scheme.

Result<void*> OpenConnection(void*, const UrlObject* url)
{
	return NewInitialised<IoConnectionMethods::InitMethod>(connectionClass, ioConnectionInterfaceDeclaration, IoConnectionMethods::INIT, url);
}

// The connection has no data: its word holds the object.
Result<IoBrowseObject*> GetBrowseIterator(void* data, GETBROWSEITERATORFLAGS flags)
{
	auto* connection = *static_cast<IoConnectionObject**>(data);
	const Result<void*> iterator =
		NewInitialised<IoBrowseMethods::InitMethod>(browseClass, ioBrowseInterfaceDeclaration, IoBrowseMethods::INIT, connection, flags);
	return {iterator._error, static_cast<IoBrowseObject*>(iterator._value)};
}

// The browse iterator.

HandlerBrowseData* DataOf(void* data)
{
	return static_cast<HandlerBrowseData*>(data);
}

// The memory arrives raw, with the size and alignment given to DefineKernelComponent below, so the
// data is constructed in place.
void Construct(void* data)
{
	new (data) HandlerBrowseData{nullptr, {}, 0, GETBROWSEITERATORFLAGS::NONE};
}

// Ends the data's lifetime without freeing its memory; the array's entries release their names and
// Urls on the way.
void Destruct(void* data)
{
	DataOf(data)->~HandlerBrowseData();
}

// Lists the scheme when its root gives a browse iterator; an error only
// when the Url or the name cannot be made.
ErrorMarker ListScheme(HandlerBrowseData* self, const Id& scheme)
{
	UrlObject* made = AllocUrl(TARVO_SOURCE_LOCATION);
	if (!made)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	// From here on the local holds the Url, so the early returns below drop it; made stays usable
	// as a plain pointer until the move into the entry.
	Url url(made);
	if (ErrorMarker error = SetUrlScheme(made, scheme))
		return error;
	// The probe really opens the scheme's root, so building the list costs one connection attempt
	// per candidate. The iterator itself is not kept.
	const Result<IoBrowseObject*> iterator = url.GetBrowseIterator(GETBROWSEITERATORFLAGS::NONE);
	if (!iterator._value)
	{
		// A scheme without a browsable root is logged and left out, and success is returned so
		// that the loop in BuildEntries goes on to the next scheme.
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "@: @", {IdText(scheme), ErrorText(iterator._error)._text});
		return nullptr;
	}
	ReleaseObjectRef(iterator._value);
	String* name = nullptr;
	if (!Id::ToString(name, scheme))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	ListedScheme* entry = self->_entries.Append();
	if (!entry)
	{
		ReleaseStringRef(name);
		return nullptr;
	}
	// The name's reference passes to the entry, which is why it is not released here.
	entry->_name = name;
	entry->_url = std::move(url);
	return nullptr;
}

// The entries are built anew; the list keeps its storage.
ErrorMarker BuildEntries(HandlerBrowseData* self)
{
	// Shrinking cannot fail.
	static_cast<void>(self->_entries.Resize(0));
	self->_current = 0;
	// Without the registry the list is simply empty, which is not an error.
	ExtensionPoint* point = FindExtensionPoint(Id("tarvo.IoHandlers"));
	if (!point)
		return nullptr;
	ExtensionIterator* iterator = CreateIterator(point);
	if (!iterator)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	ErrorMarker error = nullptr;
	// The first error ends the loop, but the iterator is still freed below. Schemes listed before
	// the error stay in the list.
	for (; !error && HasValue(iterator); MoveToNext(iterator))
	{
		const Id* scheme = GetIteratorId(iterator);
		// Probing "handler" would create another iterator of this class, whose Init would probe
		// "handler" again without end. "file" is left out as well: with "handler", "file" and one
		// more scheme registered, only the last is probed.
		if (scheme && !(*scheme == Id("handler")) && !(*scheme == Id("file")))
			error = ListScheme(self, *scheme);
	}
	FreeIterator(iterator);
	return error;
}

// The list comes from the registry alone, so the connection is not needed. When this fails,
// NewInitialised releases the iterator.
ErrorMarker Init(void* data, IoConnectionObject*, GETBROWSEITERATORFLAGS flags)
{
	DataOf(data)->_flags = flags;
	return BuildEntries(DataOf(data));
}

UrlObject* const& GetBasePath(void*)
{
	// The result is a reference to a pointer, so the null it refers to must outlive the call. The
	// entries carry complete Urls and need no base path.
	static UrlObject* const empty = nullptr;
	return empty;
}

ErrorMarker Reset(void* data)
{
	return BuildEntries(DataOf(data));
}

ErrorMarker GetNext(void* data)
{
	// Stops at the end instead of running past it: with two entries _current goes 0, 1, 2 and then
	// stays 2. The first entry is current right after Init or Reset, so a caller reads before it
	// steps.
	HandlerBrowseData* self = DataOf(data);
	if (self->_current < self->_entries.GetCount())
		++self->_current;
	return nullptr;
}

Bool HasEntry(void* data)
{
	return DataOf(data)->_current < DataOf(data)->_entries.GetCount();
}

// Null at the end, which the getters below pass on as a null result. The pointer leads into the
// array and holds only until the list is rebuilt.
const ListedScheme* Current(void* data)
{
	HandlerBrowseData* self = DataOf(data);
	return self->_current < self->_entries.GetCount() ? &self->_entries[self->_current] : nullptr;
}

UrlObject* GetCurrentPath(void* data)
{
	const ListedScheme* entry = Current(data);
	UrlObject* url = entry ? entry->_url.Get() : nullptr;
	// The caller gets a reference of its own, so the Url outlives a Reset or the end of the
	// iterator.
	if (url)
		AddReference(url);
	return url;
}

IOBROWSEFLAGS IoGetFlags(void*)
{
	// The answer does not depend on the position: an entry stands for the root of a scheme, which
	// ListScheme has found to be browsable.
	return IOBROWSEFLAGS::IS_DIRECTORY;
}

Result<IOATTRIBUTES> IoGetAttributes(void*)
{
	return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED), IOATTRIBUTES::NONE};
}

Result<UniversalDateTime> IoGetTime(void*, IOTIMEMODE)
{
	return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED), {}};
}

Int GetSize(void*)
{
	return -1;
}

String* GetExtraData(void* data)
{
	const ListedScheme* entry = Current(data);
	String* name = entry ? entry->_name : nullptr;
	if (name)
		AddReference(name);
	return name;
}

// A function's position is its slot number, so the five nulls put OpenConnection at index 5. A
// null marks a slot for which this component supplies no function.
const MethodSlot handlerMethods[] = {nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection)};
static_assert(std::size(handlerMethods) == IoHandlerMethods::OPEN_CONNECTION + 1);
const MethodSlot connectionMethods[] = {nullptr, nullptr, AsMethodSlot(&GetBrowseIterator)};
const MethodSlot browseMethods[] = {AsMethodSlot(&Init), AsMethodSlot(&GetBasePath), AsMethodSlot(&Reset), AsMethodSlot(&GetNext),
	AsMethodSlot(&HasEntry), AsMethodSlot(&GetCurrentPath), AsMethodSlot(&IoGetFlags), AsMethodSlot(&IoGetAttributes), AsMethodSlot(&IoGetTime),
	AsMethodSlot(&GetSize), AsMethodSlot(&GetExtraData)};
// Catches a missing or extra slot when compiling, but not two slots in the wrong order.
static_assert(std::size(browseMethods) == IoBrowseMethods::COUNT);

const ComponentMethods handlerBlocks[] = {{&ioHandlerInterfaceDeclaration, handlerMethods, Int(std::size(handlerMethods))}};
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionMethods, Int(std::size(connectionMethods))}};
const ComponentMethods browseBlocks[] = {{&ioBrowseInterfaceDeclaration, browseMethods, Int(std::size(browseMethods))}};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};
const ObjectInterfaceDeclaration* const browseInterfaces[] = {&ioBrowseInterfaceDeclaration};

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
	{true, "tarvo.ExtensionIteratorInterface#1", "tarvo/extensionbase"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
	{false, IO_CONNECTION_BASE_CLASS_ID, "tarvo/ioconnection"},
	{false, IO_HANDLER_BASE_CLASS_ID, "tarvo/iohandler"},
	{false, IO_BROWSE_BASE_CLASS_ID, "tarvo/iobrowse"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration connectionBase{};
ObjectDeclaration handlerBase{};
ObjectDeclaration browseBase{};
IoHandlerEntry handlerEntry{};

// Within each group the base's declaration and the component come before the class, which is
// defined with pointers to both. The registry entry names the handler by its class id, and that
// class is a singleton because the registry holds one instance for the scheme.
const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	RegisterModuleDeclarationByName(&connectionBase, EntityBase::KIND::OBJECT, IO_CONNECTION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineKernelComponent(connectionComponent, CONNECTION_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, connectionInterfaces, connectionBlocks);
	DefineClass(connectionClass, CONNECTION_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &connectionComponent, &connectionBase);

	RegisterModuleDeclarationByName(&handlerBase, EntityBase::KIND::OBJECT, IO_HANDLER_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineKernelComponent(handlerComponent, HANDLER_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, handlerInterfaces, handlerBlocks);
	DefineClass(handlerClass, HANDLER_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::SINGLETON, &handlerComponent, &handlerBase);

	DefineIoHandlerEntry(handlerEntry, "handler", HANDLER_CLASS_ID, &PRIVATE_TARVO_UNIT);

	RegisterModuleDeclarationByName(&browseBase, EntityBase::KIND::OBJECT, IO_BROWSE_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	// Unlike the other two components, which have size 0, this one has data and so needs construct
	// and destruct functions. Copying an iterator is refused.
	DefineKernelComponent(browseComponent, BROWSE_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&Construct, &Destruct, nullptr, nullptr, &CopyNotImplemented<&browseComponent>}, Int(sizeof(HandlerBrowseData)),
		Int(alignof(HandlerBrowseData)), browseInterfaces, browseBlocks);
	DefineClass(browseClass, BROWSE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &browseComponent, &browseBase);
	return true;
}();

} // namespace

} // namespace tarvo
