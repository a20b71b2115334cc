// The file input, output and in/out streams; they work on their connection's
// open-file state.
#include "implementation/io/iofilestreams.h"

#include <iterator>
#include <new>

#include "implementation/io/iobases.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/usedentities.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Gives the slot functions below a state to work on in both phases of a stream. While the file is
// open this is the connection's state, afterwards the stream's own _closed, so callers need no
// null check and a closed stream cannot touch a file opened later on the same connection.
IoFileState& StateOf(void* data)
{
	auto* self = static_cast<FileStreamData*>(data);
	return self->_state ? *self->_state : self->_closed;
}

// The object starts without a connection or a file. OpenStream fills in both only after creation
// has succeeded, so an object that gets no further can still be closed and destroyed.
void ConstructStream(void* data)
{
	new (data) FileStreamData{nullptr, nullptr, nullptr, IoFileState{}};
}

// Runs after the base closed the stream. The closed state holds nothing.
void DestructStream(void* data)
{
	auto* self = static_cast<FileStreamData*>(data);
	// Null when OpenStream never attached the object. This drops the reference that OpenStream
	// took. The state lives inside the connection, so nothing may use it after this line.
	if (self->_connection)
		ReleaseObjectRef(self->_connection);
	self->~FileStreamData();
}

Result<Int> GetStreamLength(void* data)
{
	return GetFileStateLength(StateOf(data));
}

Result<Int> GetPosition(void* data)
{
	// Answers from memory without asking the file. A closed stream reads _closed, whose position
	// starts at 0 whatever the open file had reached.
	return {nullptr, StateOf(data)._position};
}

// The stream lets go of the connection's state: a second close, or the
// close at the last release, does nothing. The closed state names the Url
// the connection's state holds, alive as long as this stream holds the
// connection.
ErrorMarker CloseStream(void* data)
{
	auto* self = static_cast<FileStreamData*>(data);
	if (!self->_state)
		return nullptr;
	// The error is kept while the stream detaches, so a failed close is reported once and not
	// tried again.
	const ErrorMarker error = CloseFileState(*self->_state);
	// Must come before _state is cleared, as the Url is reached through it. No reference is added,
	// because the connection held by this stream keeps the Url alive.
	self->_closed._fileUrl = self->_state->_fileUrl;
	self->_state = nullptr;
	return error;
}

// The answer does not depend on the stream's state; a seek that cannot be done is reported by
// Seek.
Bool SeekSupported(void*)
{
	return true;
}

ErrorMarker Seek(void* data, Int position)
{
	return SeekFileState(StateOf(data), position);
}

// The interface has no result: a failed write of the pending bytes stays
// with the thread.
void DisableBuffering(void* data)
{
	static_cast<void>(DisableFileStateBuffering(StateOf(data)));
}

Result<Int> BytesAvailable(void* data)
{
	return GetFileStateBytesAvailable(StateOf(data));
}

Result<Int> ReadEOS(void* data, void* buffer, Int count)
{
	// The result may be less than count only at the end of the file: with 10 bytes left and a
	// count of 16 it is 10.
	return ReadFileState(StateOf(data), buffer, count);
}

ErrorMarker Skip(void* data, Int distance)
{
	return SkipFileState(StateOf(data), distance);
}

ErrorMarker Write(void* data, const void* buffer, Int count)
{
	return WriteFileState(StateOf(data), buffer, count);
}

ErrorMarker Flush(void* data)
{
	return FlushFileState(StateOf(data));
}

// The stdio buffer of an in/out stream is written at the close.
ErrorMarker FlushNotImplemented(void*)
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

// The slots carry no names, so the position in a table decides which interface method a function
// serves. Reordering entries would still compile and send calls to the wrong function. All three
// stream classes share this table.
const MethodSlot baseStreamMethods[] = {
	AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&CloseStream), AsMethodSlot(&SeekSupported), AsMethodSlot(&Seek), AsMethodSlot(&DisableBuffering)};
const MethodSlot inputStreamMethods[] = {AsMethodSlot(&BytesAvailable), AsMethodSlot(&ReadEOS), AsMethodSlot(&Skip)};
const MethodSlot outputStreamMethods[] = {AsMethodSlot(&Write), AsMethodSlot(&Flush)};
// Writing is shared with the output stream; only the flush differs.
const MethodSlot inOutputStreamMethods[] = {AsMethodSlot(&Write), AsMethodSlot(&FlushNotImplemented)};

// Each block pairs an interface with its table, and the count is taken from the table itself, so
// adding a slot cannot leave a stale number behind.
const ComponentMethods inputBlocks[] = {
	{&baseStreamInterfaceDeclaration, baseStreamMethods, Int(std::size(baseStreamMethods))},
	{&inputStreamInterfaceDeclaration, inputStreamMethods, Int(std::size(inputStreamMethods))},
};
const ComponentMethods outputBlocks[] = {
	{&baseStreamInterfaceDeclaration, baseStreamMethods, Int(std::size(baseStreamMethods))},
	{&outputStreamInterfaceDeclaration, outputStreamMethods, Int(std::size(outputStreamMethods))},
};
const ComponentMethods inOutputBlocks[] = {
	{&baseStreamInterfaceDeclaration, baseStreamMethods, Int(std::size(baseStreamMethods))},
	{&inputStreamInterfaceDeclaration, inputStreamMethods, Int(std::size(inputStreamMethods))},
	{&outputStreamInterfaceDeclaration, inOutputStreamMethods, Int(std::size(inOutputStreamMethods))},
};

// These lists name the same interfaces in the same order as the method blocks above. An interface
// added to one needs its entry in the other.
const ObjectInterfaceDeclaration* const inputInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const outputInterfaces[] = {&baseStreamInterfaceDeclaration, &outputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const inOutputInterfaces[] = {
	&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration, &outputStreamInterfaceDeclaration};

ComponentDefinition inputStreamComponent{};
ComponentDefinition outputStreamComponent{};
ComponentDefinition inOutputStreamComponent{};

// What one stream class registers. DefineStream hands out the addresses of the members, so the
// objects are globals rather than locals.
struct StreamClass
{
	ComponentDefinition& _component;
	ClassDefinition _class{};
	ObjectDeclaration _superclass{};
};

StreamClass inputStreamClass{inputStreamComponent};
StreamClass outputStreamClass{outputStreamComponent};
StreamClass inOutputStreamClass{inOutputStreamComponent};

constexpr UsedEntity USED_ENTITIES[] = {
	{false, INPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams"},
	{false, OUTPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams"},
	{false, IN_OUTPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams"},
};
// constinit makes these zero before any dynamic initializer runs, so the initializer of defined
// below can rely on them.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};

// Registers one class in three steps: the component is filled and defined, the superclass is
// requested by name, then the class joins both. COMPONENT must be the component that stream refers
// to, because the copy callback is bound to it at compile time.
template <ComponentDefinition* COMPONENT, Int INTERFACES, Int BLOCKS>
void DefineStream(StreamClass& stream, const char* id, const char* superclassId, const ObjectInterfaceDeclaration* const (&interfaces)[INTERFACES],
	const ComponentMethods (&blocks)[BLOCKS])
{
	ComponentDefinition& component = stream._component;
	component._callbacks[COMPONENTCALLBACK::CONSTRUCT] = AsMethodSlot(&ConstructStream);
	component._callbacks[COMPONENTCALLBACK::DESTRUCT] = AsMethodSlot(&DestructStream);
	// A plain copy would share the connection without a reference of its own, and the destructor
	// would then release it twice.
	component._callbacks[COMPONENTCALLBACK::COPY] = AsMethodSlot(&CopyNotImplemented<COMPONENT>);
	component._interfaces = interfaces;
	component._interfaceCount = INTERFACES;
	// Size and alignment describe the memory in which ConstructStream places a FileStreamData, so
	// both must come from that type. The self pointer offset of 0 holds because _self is its first
	// member.
	component._size = Int(sizeof(FileStreamData));
	component._alignment = Int(alignof(FileStreamData));
	component._selfPtrOffset = 0;
	component._methods = blocks;
	component._methodBlockCount = BLOCKS;
	DefineComponent(component, id, &PRIVATE_TARVO_UNIT, 0);
	RegisterModuleDeclarationByName(&stream._superclass, EntityBase::KIND::OBJECT, superclassId, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(stream._class, id, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &component, &stream._superclass);
}

// The value itself is of no interest; its initializer registers the classes when the module is
// loaded. It stands after the tables and class objects it uses, since initialization within a
// translation unit follows the order of definition.
const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	DefineStream<&inputStreamComponent>(inputStreamClass, "net.tarvo.io.inputstream.file.IoFileInputStream", INPUT_STREAM_BASE_CLASS_ID,
		inputInterfaces, inputBlocks);
	DefineStream<&outputStreamComponent>(outputStreamClass, "net.tarvo.io.outputstream.file.IoFileOutputStream",
		OUTPUT_STREAM_BASE_CLASS_ID, outputInterfaces, outputBlocks);
	DefineStream<&inOutputStreamComponent>(inOutputStreamClass, "net.tarvo.io.inoutputstream.file.IoFileInOutputStream",
		IN_OUTPUT_STREAM_BASE_CLASS_ID, inOutputInterfaces, inOutputBlocks);
	return true;
}();

// The file first: a connection whose file is open keeps it, and a stream
// object is made only for a file of its own.
Result<void*> OpenStream(StreamClass& stream, FileConnectionData& connection, FILEMODE mode, OPENSTREAMFLAGS flags)
{
	if (ErrorMarker error = OpenFileState(connection._state, ConnectionBaseUrl(connection._self), mode, flags))
		return {error, nullptr};
	const Result<void*> created = NewObjectOf(stream._class._class);
	if (created._error)
	{
		// Without this close the connection would keep an open file that no stream owns and refuse
		// the next open. The creation error is the one returned.
		static_cast<void>(CloseFileState(connection._state));
		return created;
	}
	// The component's data need not start at the object's address, so its offset is looked up
	// before the cast.
	const ComponentInfo* info = FindInterfaceEntry(GetMTable(created._value), &stream._component);
	auto* component = reinterpret_cast<FileStreamData*>(static_cast<char*>(created._value) + info->_offset);
	// Balanced by the release in DestructStream. Once _state is set below, the stream's calls
	// reach the open file.
	AddReference(connection._self);
	component->_connection = connection._self;
	component->_state = &connection._state;
	return created;
}

} // namespace

Result<InputStreamInterface*> OpenFileInputStream(FileConnectionData& connection, OPENSTREAMFLAGS flags)
{
	const Result<void*> opened = OpenStream(inputStreamClass, connection, FILEMODE::READ, flags);
	return {opened._error, static_cast<InputStreamInterface*>(opened._value)};
}

Result<OutputStreamInterface*> OpenFileOutputStream(FileConnectionData& connection, OPENSTREAMFLAGS flags)
{
	const Result<void*> opened = OpenStream(outputStreamClass, connection, FILEMODE::WRITE, flags);
	return {opened._error, static_cast<OutputStreamInterface*>(opened._value)};
}

Result<InOutputStreamInterface*> OpenFileInOutputStream(FileConnectionData& connection, OPENSTREAMFLAGS flags)
{
	const Result<void*> opened = OpenStream(inOutputStreamClass, connection, FILEMODE::READ_WRITE, flags);
	return {opened._error, static_cast<InOutputStreamInterface*>(opened._value)};
}

} // namespace tarvo
