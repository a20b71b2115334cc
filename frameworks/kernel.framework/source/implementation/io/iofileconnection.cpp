// The file connection ("tarvo.IoConnectionFileClass"): it owns the open-file
// state its streams work on.
#include <iterator>
#include <new>

#include "implementation/io/iobases.h"
#include "implementation/io/iofilestreams.h"
#include "implementation/io/urlio.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/ioconnection.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

ComponentDefinition fileConnectionComponent{};

namespace
{

using Methods = IoConnectionMethods;

FileConnectionData* ConnectionOf(void* data)
{
	return static_cast<FileConnectionData*>(data);
}

void ConstructConnection(void* data)
{
	new (data) FileConnectionData{nullptr, nullptr, IoFileState{}};
}

void DestructConnection(void* data)
{
	FileConnectionData* self = ConnectionOf(data);
	ReleaseFileState(self->_state);
	StoreUrl(&self->_url, nullptr);
	self->~FileConnectionData();
}

ErrorMarker InitConnection(void* data, const UrlObject* url)
{
	StoreUrl(&ConnectionOf(data)->_url, const_cast<UrlObject*>(url));
	return nullptr;
}

UrlObject* const& GetConnectionUrl(void* data)
{
	return ConnectionOf(data)->_url;
}

Result<InputStreamInterface*> OpenConnectionInputStream(void* data, OPENSTREAMFLAGS flags)
{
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

IODETECT DetectConnection(void* data)
{
	return UrlIoDetect(ConnectionOf(data)->_url);
}

// Which folders were made is not reported yet.
ErrorMarker CreateConnectionDirectory(void* data, Bool createParents, CreatedFolderList*)
{
	return UrlIoCreateDirectory(ConnectionOf(data)->_url, createParents);
}

// One line per slot, in slot order; empty slots are not built yet.
const MethodSlot connectionMethods[] = {
	AsMethodSlot(&InitConnection), // INIT
	AsMethodSlot(&GetConnectionUrl), // GET_URL
	nullptr, // GET_BROWSE_ITERATOR
	AsMethodSlot(&OpenConnectionInputStream), // OPEN_INPUT_STREAM
	AsMethodSlot(&OpenConnectionOutputStream), // OPEN_OUTPUT_STREAM
	AsMethodSlot(&OpenConnectionInOutputStream), // OPEN_IN_OUTPUT_STREAM
	nullptr, // GET_CONTENT_LENGTH
	AsMethodSlot(&DetectConnection), // IO_DETECT
	nullptr, // NORMALIZE
	nullptr, // IO_NORMALIZE
	nullptr, // IO_GET_ATTRIBUTES
	nullptr, // IO_SET_ATTRIBUTES
	nullptr, // IO_GET_TIME
	nullptr, // IO_SET_TIME
	nullptr, // IO_DELETE
	AsMethodSlot(&CreateConnectionDirectory), // IO_CREATE_DIRECTORY
	nullptr, // IO_COPY_FILE
	nullptr, // IO_MOVE
	nullptr, // IO_RENAME
	nullptr, // IO_GET_FREE_VOLUME_SPACE
	nullptr, // IO_SHOW_IN_OS
};
static_assert(std::size(connectionMethods) == Methods::COUNT);
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionMethods, Int(std::size(connectionMethods))}};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};

constexpr const char* FILE_CONNECTION_ID = "tarvo.IoConnectionFileClass";

ClassDefinition fileConnectionClass{};

const bool defined = [] {
	DefineKernelComponent(fileConnectionComponent, FILE_CONNECTION_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructConnection, &DestructConnection, nullptr, nullptr, &CopyNotImplemented<&fileConnectionComponent>},
		Int(sizeof(FileConnectionData)), Int(alignof(FileConnectionData)), connectionInterfaces, connectionBlocks);
	DefineClass(fileConnectionClass, FILE_CONNECTION_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &fileConnectionComponent, nullptr);
	return true;
}();

} // namespace

Result<void*> OpenFileConnection(const UrlObject* url)
{
	const Result<void*> created = NewObjectOf(fileConnectionClass._class);
	if (created._error)
		return created;
	const ErrorMarker error =
		CallObjectFunction<Methods::InitMethod>(created._value, ioConnectionInterfaceDeclaration, Methods::INIT, PrivateGetNullReturnError(3), url);
	if (error)
	{
		ReleaseObjectRef(created._value);
		return {error, nullptr};
	}
	return created;
}

} // namespace tarvo
