// The file input stream; it works on its connection's open-file state.
#include "implementation/io/iofilestreams.h"

#include <iterator>
#include <new>

#include "implementation/objectmodel/classimpl.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/io/iobases.h"
#include "implementation/io/urlio.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/ioconnection.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

const ObjectInterfaceDeclaration* const streamInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration};

} // namespace

ComponentDefinition fileInputStreamComponent{};

namespace
{

ClassDefinition fileInputStreamClass{};

IoFileState& StateOf(void* data)
{
	return *static_cast<FileInputStreamData*>(data)->_state;
}

void ConstructStream(void* data)
{
	new (data) FileInputStreamData{nullptr, nullptr, nullptr};
}

// Runs after the base closed the stream.
void DestructStream(void* data)
{
	auto* self = static_cast<FileInputStreamData*>(data);
	if (self->_connection)
		ReleaseObjectRef(self->_connection);
	self->~FileInputStreamData();
}

Result<Int> GetStreamLength(void* data)
{
	return GetFileStateLength(StateOf(data));
}

Result<Int> GetPosition(void* data)
{
	return {nullptr, StateOf(data)._position};
}

// A stream whose opening failed has no state: there is nothing to close.
ErrorMarker CloseStream(void* data)
{
	auto* self = static_cast<FileInputStreamData*>(data);
	return self->_state ? CloseFileState(*self->_state) : nullptr;
}

Bool SeekSupported(void*)
{
	return true;
}

ErrorMarker Seek(void* data, Int position)
{
	return SeekFileState(StateOf(data), position);
}

void DisableBuffering(void* data)
{
	StateOf(data)._useBuffer = false;
}

Result<Int> BytesAvailable(void* data)
{
	return GetFileStateBytesAvailable(StateOf(data));
}

Result<Int> ReadEOS(void* data, void* buffer, Int count)
{
	return ReadFileState(StateOf(data), buffer, count);
}

ErrorMarker Skip(void* data, Int distance)
{
	return SkipFileState(StateOf(data), distance);
}

const MethodSlot baseStreamMethods[] = {
	AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&CloseStream), AsMethodSlot(&SeekSupported), AsMethodSlot(&Seek), AsMethodSlot(&DisableBuffering)};
const MethodSlot inputStreamMethods[] = {AsMethodSlot(&BytesAvailable), AsMethodSlot(&ReadEOS), AsMethodSlot(&Skip)};
const ComponentMethods streamBlocks[] = {
	{&baseStreamInterfaceDeclaration, baseStreamMethods, Int(std::size(baseStreamMethods))},
	{&inputStreamInterfaceDeclaration, inputStreamMethods, Int(std::size(inputStreamMethods))},
};

constexpr const char* FILE_INPUT_STREAM_ID = "net.tarvo.io.inputstream.file.IoFileInputStream";
ObjectDeclaration inputStreamBaseDeclaration{};
EntityReference inputStreamBaseReference{};

const bool defined = [] {
	ComponentDefinition& stream = fileInputStreamComponent;
	stream._callbacks[COMPONENTCALLBACK::CONSTRUCT] = AsMethodSlot(&ConstructStream);
	stream._callbacks[COMPONENTCALLBACK::DESTRUCT] = AsMethodSlot(&DestructStream);
	stream._callbacks[COMPONENTCALLBACK::COPY] = AsMethodSlot(&CopyNotImplemented<&fileInputStreamComponent>);
	stream._interfaces = streamInterfaces;
	stream._interfaceCount = Int(std::size(streamInterfaces));
	stream._size = Int(sizeof(FileInputStreamData));
	stream._alignment = Int(alignof(FileInputStreamData));
	stream._selfPtrOffset = 0;
	stream._methods = streamBlocks;
	stream._methodBlockCount = Int(std::size(streamBlocks));
	DefineComponent(stream, FILE_INPUT_STREAM_ID, &PRIVATE_TARVO_UNIT, 0);
	ReferenceObject(&inputStreamBaseReference, &PRIVATE_TARVO_UNIT, INPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams", false);
	RegisterModuleDeclarationByName(&inputStreamBaseDeclaration, EntityBase::KIND::OBJECT, INPUT_STREAM_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(fileInputStreamClass, FILE_INPUT_STREAM_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &stream, &inputStreamBaseDeclaration);

	return true;
}();

} // namespace

Result<InputStreamInterface*> OpenFileInputStream(FileConnectionData& connection, OPENSTREAMFLAGS flags)
{
	const Result<void*> created = NewObjectOf(fileInputStreamClass._class);
	if (created._error)
		return {created._error, nullptr};
	auto* stream = static_cast<InputStreamInterface*>(created._value);
	const ComponentInfo* info = FindInterfaceEntry(GetMTable(stream), &fileInputStreamComponent);
	auto* component = reinterpret_cast<FileInputStreamData*>(reinterpret_cast<char*>(stream) + info->_offset);
	AddReference(connection._self);
	component->_connection = connection._self;
	component->_state = &connection._state;
	if (ErrorMarker error = OpenFileForReading(connection._state, connection._url, flags))
	{
		ReleaseObjectRef(stream);
		return {error, nullptr};
	}
	return {nullptr, stream};
}

} // namespace tarvo
