// The "volume" scheme: its handler and the connection it opens, whose
// iterator lists the mounted volumes whatever the Url's path, and which
// opens or reveals the folder the Url names.
#include <iterator>

#include "implementation/io/iobases.h"
#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/iofilesystem.h"
#include "implementation/io/iohandler.h"
#include "implementation/io/iovolumebrowse.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/iohandler.h"
#include "tarvo/ioconnection.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Handler ---------------------------------------------------------------------------

// One leading and one trailing '/' go; the Url keeps no authority.
ErrorMarker SetSystemPath(void*, UrlObject* url, const String* path)
{
	const Int length = LengthOf(path);
	String* rest = nullptr;
	if (length > 0 && CharAt(path, 0) == '/')
	{
		rest = PartOf(path, 1, length - 1);
		if (!rest)
			return PrivateGetNullReturnError(0);
	}
	ErrorMarker error = SetUrlScheme(url, URLSCHEME_VOLUME);
	if (!error)
		error = SetUrlAuthority(url, nullptr);
	if (!error)
		error = SetUrlPath(url, rest ? rest : path);
	if (rest)
		ReleaseStringRef(rest);
	return error;
}

ComponentDefinition connectionComponent{};
ClassDefinition connectionClass{};

Result<void*> OpenConnection(void*, const UrlObject* url)
{
	return NewIoConnection(connectionClass._class, url);
}

// The path stays the base class's: the Url's path unchanged.
const MethodSlot handlerMethods[] = {AsMethodSlot(&SetSystemPath), nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection)};
static_assert(std::size(handlerMethods) == IoHandlerMethods::OPEN_CONNECTION + 1);
const ComponentMethods handlerBlocks[] = {{&ioHandlerInterfaceDeclaration, handlerMethods, Int(std::size(handlerMethods))}};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};

ComponentDefinition handlerComponent{};
ClassDefinition handlerClass{};
IoHandlerEntry volumeEntry{};

// Connection ------------------------------------------------------------------------

// The connection has no data: its word holds the object.
void* ConnectionOf(void* data)
{
	return *static_cast<void**>(data);
}

Result<IoBrowseObject*> GetBrowseIterator(void* data, GETBROWSEITERATORFLAGS flags)
{
	return OpenVolumeBrowseIterator(ConnectionOf(data), flags);
}

// The volume's path lacks its leading '/': the system is handed the
// absolute path, never one it would resolve against the current folder.
Result<UrlObject*> AbsoluteFileUrl(const UrlObject* volume)
{
	String* path = TextBuilder().Add("/").Add(volume ? GetUrlPath(volume) : nullptr).Take();
	if (!path)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	const Result<UrlObject*> url = MakeFileUrlOfSystemPath(path);
	ReleaseStringRef(path);
	return url;
}

ErrorMarker IoShowInOS(void* data, IOSHOWINOSFLAGS flags)
{
	const Result<UrlObject*> target = AbsoluteFileUrl(ConnectionBaseUrl(ConnectionOf(data)));
	if (target._error)
		return target._error;
	const ErrorMarker error = SysShowInOS(target._value, flags);
	ReleaseUrlRef(target._value);
	return error;
}

// One line per slot, in slot order; empty ones are the base class's.
const MethodSlot connectionMethods[] = {
	nullptr, // INIT
	nullptr, // GET_URL
	AsMethodSlot(&GetBrowseIterator), // GET_BROWSE_ITERATOR
	nullptr, // OPEN_INPUT_STREAM
	nullptr, // OPEN_OUTPUT_STREAM
	nullptr, // OPEN_IN_OUTPUT_STREAM
	nullptr, // GET_CONTENT_LENGTH
	nullptr, // IO_DETECT
	nullptr, // NORMALIZE
	nullptr, // IO_NORMALIZE
	nullptr, // IO_GET_ATTRIBUTES
	nullptr, // IO_SET_ATTRIBUTES
	nullptr, // IO_GET_TIME
	nullptr, // IO_SET_TIME
	nullptr, // IO_DELETE
	nullptr, // IO_CREATE_DIRECTORY
	nullptr, // IO_COPY_FILE
	nullptr, // IO_MOVE
	nullptr, // IO_RENAME
	nullptr, // IO_GET_FREE_VOLUME_SPACE
	AsMethodSlot(&IoShowInOS), // IO_SHOW_IN_OS
};
static_assert(std::size(connectionMethods) == IoConnectionMethods::COUNT);
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionMethods, Int(std::size(connectionMethods))}};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};

// Registration ----------------------------------------------------------------------

constexpr const char* CONNECTION_ID = "net.tarvo.io.connection.volume.IoConnectionVolumeImpl";
constexpr const char* HANDLER_ID = "net.tarvo.io.volume.IoVolumeHandler";

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
	{false, IO_CONNECTION_BASE_CLASS_ID, "tarvo/ioconnection"},
	{false, IO_HANDLER_BASE_CLASS_ID, "tarvo/iohandler"},
	{false, VOLUME_BROWSE_CLASS_ID, "tarvo/iobrowse"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration connectionBase{};
ObjectDeclaration handlerBase{};

const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	RegisterModuleDeclarationByName(&connectionBase, EntityBase::KIND::OBJECT, IO_CONNECTION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineKernelComponent(connectionComponent, CONNECTION_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, connectionInterfaces, connectionBlocks);
	DefineClass(connectionClass, CONNECTION_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &connectionComponent, &connectionBase);
	RegisterModuleDeclarationByName(&handlerBase, EntityBase::KIND::OBJECT, IO_HANDLER_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineKernelComponent(handlerComponent, HANDLER_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, handlerInterfaces, handlerBlocks);
	DefineClass(handlerClass, HANDLER_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::SINGLETON, &handlerComponent, &handlerBase);
	DefineIoHandlerEntry(volumeEntry, "volume", HANDLER_ID, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
