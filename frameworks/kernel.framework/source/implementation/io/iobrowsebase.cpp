// "tarvo.IoBrowseBaseClass": the defaults every browse iterator inherits, an
// iterator without entries, and its text for diagnostics.
#include <iterator>

#include "implementation/io/iobases.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"

// A component without data fills the browse interface with answers that mean nothing is there: no
// entry, null paths, or an error for operations that need a real iterator. Its text method asks
// the object through the interface instead of calling these defaults directly. Two helpers serve
// the derived iterators: one creates an object and runs its Init, the other is for use by such an
// Init to keep the connection and its Url.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using Methods = IoBrowseMethods;

ErrorMarker NotImplemented(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

// The component has no data: its word holds the object.
void* ObjectOf(void* data)
{
	return *static_cast<void**>(data);
}

ErrorMarker Init(void*, IoConnectionObject*, GETBROWSEITERATORFLAGS)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

UrlObject* const& GetBasePath(void*)
{
	// The result is a reference, so the null pointer it refers to must outlive the call.
	static UrlObject* const empty = nullptr;
	return empty;
}

ErrorMarker Reset(void*)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

ErrorMarker GetNext(void*)
{
	return NotImplemented(TARVO_SOURCE_LOCATION);
}

Bool HasEntry(void*)
{
	return false;
}

UrlObject* GetCurrentPath(void*)
{
	return nullptr;
}

IOBROWSEFLAGS IoGetFlags(void*)
{
	return IOBROWSEFLAGS::NONE;
}

Result<IOATTRIBUTES> IoGetAttributes(void*)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), IOATTRIBUTES::NONE};
}

Result<UniversalDateTime> IoGetTime(void*, IOTIMEMODE)
{
	return {NotImplemented(TARVO_SOURCE_LOCATION), {}};
}

Int GetSize(void*)
{
	// An iterator without entries has no size to report; -1 cannot be mistaken for an empty file's
	// 0.
	return -1;
}

String* GetExtraData(void*)
{
	return nullptr;
}

// "IoBrowseRef[basePath=<base Url>, currentPath=<name of the current path>]",
// both read through the method table so that a subclass's answers show.
String*& ToString(void* data, String*& out, const FormatStatement* const*)
{
	void* self = ObjectOf(data);
	static UrlObject* const none = nullptr;
	// The base path is borrowed through a reference and is not released below, whereas the current
	// path comes with a reference of its own that must be.
	UrlObject* const& base = CallObjectFunction<Methods::GetBasePathMethod>(self, ioBrowseInterfaceDeclaration, Methods::GET_BASE_PATH, none);
	UrlObject* current = CallObjectFunction<Methods::GetCurrentPathMethod>(self, ioBrowseInterfaceDeclaration, Methods::GET_CURRENT_PATH,
		static_cast<UrlObject*>(nullptr));
	String* baseText = base ? GetUrlText(base) : nullptr;
	String* name = current ? GetUrlName(current) : nullptr;
	String* text = TextBuilder().Add("IoBrowseRef[basePath=").Add(baseText).Add(", currentPath=").Add(name).Add("]").Take();
	// The pieces may go now that the builder has produced the finished text; either can be null.
	for (String* piece : {baseText, name})
		if (piece)
			ReleaseStringRef(piece);
	if (current)
		ReleaseUrlRef(current);
	// The builder's reference to the text is dropped after it has been stored in out.
	StoreString(&out, text);
	if (text)
		ReleaseStringRef(text);
	return out;
}

const MethodSlot objectMethods[] = {AsMethodSlot(&ToString)};
const MethodSlot browseMethods[] = {AsMethodSlot(&Init), AsMethodSlot(&GetBasePath), AsMethodSlot(&Reset), AsMethodSlot(&GetNext),
	AsMethodSlot(&HasEntry), AsMethodSlot(&GetCurrentPath), AsMethodSlot(&IoGetFlags), AsMethodSlot(&IoGetAttributes), AsMethodSlot(&IoGetTime),
	AsMethodSlot(&GetSize), AsMethodSlot(&GetExtraData)};
// Checks the number of entries only; a wrong order would still compile.
static_assert(std::size(browseMethods) == Methods::COUNT);
const ComponentMethods browseBlocks[] = {
	{&objectDeclaration, objectMethods, Int(std::size(objectMethods))},
	{&ioBrowseInterfaceDeclaration, browseMethods, Int(std::size(browseMethods))},
};
const ObjectInterfaceDeclaration* const browseInterfaces[] = {&ioBrowseInterfaceDeclaration};

ComponentDefinition browseBaseComponent{};
ClassDefinition browseBaseClass{};

const bool defined = [] {
	DefineKernelComponent(browseBaseComponent, IO_BROWSE_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, browseInterfaces, browseBlocks,
		Int(std::size(browseBlocks)));
	DefineClass(browseBaseClass, IO_BROWSE_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &browseBaseComponent, nullptr);
	return true;
}();

} // namespace

void HoldBrowseConnection(void** held, UrlObject** base, IoConnectionObject* connection)
{
	// The new reference is taken before the old one is dropped, so that passing the connection
	// already held cannot destroy it in between.
	if (connection)
		AddReference(connection);
	if (*held)
		ReleaseObjectRef(*held);
	*held = connection;
	static UrlObject* const none = nullptr;
	// The Url is asked for through the method table, so a connection's own GetUrl takes part. A
	// null connection stores the empty Url.
	UrlObject* const& url = connection ? CallObjectFunction<IoConnectionMethods::GetUrlMethod, UrlObject* const&>(connection,
										   ioConnectionInterfaceDeclaration, IoConnectionMethods::GET_URL, none)
									   : none;
	StoreUrl(base, url);
}

Result<IoBrowseObject*> NewIoBrowseIterator(ClassImpl* cls, void* connection, GETBROWSEITERATORFLAGS flags)
{
	const Result<void*> created = NewObjectOf(cls);
	// An object missing without an error is also turned into an error, so a caller that sees none
	// can use the iterator.
	if (created._error || !created._value)
		return {created._error ? created._error : PrivateGetNullReturnError(0), nullptr};
	// The class must bring its own Init: the default above returns an error, and the new object
	// would be released again.
	const ErrorMarker error = CallObjectFunction<Methods::InitMethod>(created._value, ioBrowseInterfaceDeclaration, Methods::INIT,
		PrivateGetNullReturnError(3), static_cast<IoConnectionObject*>(connection), flags);
	if (error)
	{
		ReleaseObjectRef(created._value);
		return {error, nullptr};
	}
	return {nullptr, static_cast<IoBrowseObject*>(created._value)};
}

} // namespace tarvo
