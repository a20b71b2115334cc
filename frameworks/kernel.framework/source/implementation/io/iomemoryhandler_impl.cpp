// The "memory" scheme: its handler, the connection it opens for a memory Url,
// and the input, output and in/out streams on the Url's memory file. Each
// stream keeps a position of its own and a reference to the memory file.
#include <iterator>
#include <new>

#include "implementation/io/iobases.h"
#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/iohandler.h"
#include "implementation/io/iomemoryfile.h"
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
#include "tarvo/stringfrontends.h"

// Carries a memory Url to its bytes in three steps: the handler's OpenConnection makes a
// connection, the connection asks its base class for the Url and builds a stream, and the stream
// reads or writes through IoMemoryFileImpl. Streams opened on one Url share its memory file, so a
// write through one shows in the length another reports, while their positions stay independent.
// The three stream classes draw on one set of free functions over MemoryStreamData and differ
// mainly in how they seek. The static initialiser at the end registers the classes and the scheme,
// and has to run before anything is opened.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// State of one stream, used by the input, output and in/out classes alike. It lies inside the
// created object at the component's offset, and the method functions receive its address as their
// untyped data argument.
struct MemoryStreamData
{
	void* _self;
	// Byte offset of the next read or write. The seek functions keep it at zero or above, but it
	// may exceed the file size after SeekOutput or SeekInOutput.
	Int _position;
	// Held; null before opening and after Close.
	IoMemoryObject* _memory;
};

struct MemoryConnectionData
{
	// ConnectionUrl calls GET_URL through this pointer. ConstructConnection leaves it null, so it
	// has to be set before a stream is opened.
	void* _self;
};

MemoryStreamData* StreamOf(void* data)
{
	return static_cast<MemoryStreamData*>(data);
}

// The reading side and GetStreamLength report a missing memory file with this error; SeekOutput
// and Write use NoMemoryFile instead.
ErrorMarker NullReturn()
{
	return PrivateGetNullReturnError(0);
}

ErrorMarker OutOfBounds(const SourceLocation* location)
{
	return IllegalArgumentError(location, GetStringLiteral("Invalid seek position (out of bounds)"));
}

ErrorMarker NoMemoryFile(const SourceLocation* location)
{
	return IoError(location, nullptr, GetStringLiteral("Invalid memory file structure."));
}

// Stream steps --------------------------------------------------------------------

void ConstructStream(void* data)
{
	// Placement new into storage the object already owns. The null memory pointer matters: if
	// opening fails before a file is attached, DestructStream finds nothing to release.
	new (data) MemoryStreamData{nullptr, 0, nullptr};
}

void DestructStream(void* data)
{
	MemoryStreamData* self = StreamOf(data);
	// A stream destroyed without Close still holds its reference and gives it back here; after
	// Close the pointer is null, so the reference is not released twice.
	if (self->_memory)
		ReleaseIoMemoryRef(self->_memory);
	self->~MemoryStreamData();
}

Result<Int> GetStreamLength(void* data)
{
	IoMemoryObject* memory = StreamOf(data)->_memory;
	if (!memory)
		return {NullReturn(), 0};
	// Asks the shared file on each call instead of caching, because another stream on the same
	// file may have changed the size.
	return {nullptr, IoMemoryFileImpl::GetSize(memory)};
}

Result<Int> GetPosition(void* data)
{
	return {nullptr, StreamOf(data)->_position};
}

// Gives the reference back and returns the stream to its unopened state. A second call finds a
// null pointer and succeeds again, and GetPosition reports 0 afterwards.
ErrorMarker Close(void* data)
{
	MemoryStreamData* self = StreamOf(data);
	if (self->_memory)
		ReleaseIoMemoryRef(self->_memory);
	self->_memory = nullptr;
	self->_position = 0;
	return nullptr;
}

Bool SeekSupported(void*)
{
	return true;
}

Bool SeekNotSupported(void*)
{
	return false;
}

// Within [0, size].
ErrorMarker SeekInput(void* data, Int position)
{
	MemoryStreamData* self = StreamOf(data);
	if (!self->_memory)
		return NullReturn();
	// The end itself is allowed: in a file of 10 bytes, position 10 is accepted and 11 is refused.
	// A refused seek leaves the old position in place.
	if (position < 0 || position > IoMemoryFileImpl::GetSize(self->_memory))
		return OutOfBounds(TARVO_SOURCE_LOCATION);
	self->_position = position;
	return nullptr;
}

// Beyond the end too: a later write fills the gap with zero bytes.
ErrorMarker SeekOutput(void* data, Int position)
{
	MemoryStreamData* self = StreamOf(data);
	if (!self->_memory)
		return NoMemoryFile(TARVO_SOURCE_LOCATION);
	if (position < 0)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("IoMemoryOutputStream::Seek() out of range"));
	self->_position = position;
	return nullptr;
}

// Tests the sign alone and never asks for the file size, so this stream can be placed past the end
// before a write, as SeekOutput allows.
ErrorMarker SeekInOutput(void* data, Int position)
{
	if (position < 0)
		return OutOfBounds(TARVO_SOURCE_LOCATION);
	StreamOf(data)->_position = position;
	return nullptr;
}

Result<Int> BytesAvailable(void* data)
{
	MemoryStreamData* self = StreamOf(data);
	if (!self->_memory)
		return {NullReturn(), 0};
	// Counts from the current position: with 10 bytes in the file and position 4, the result is 6.
	return {nullptr, IoMemoryFileImpl::GetSize(self->_memory) - self->_position};
}

Result<Int> ReadEOS(void* data, void* buffer, Int count)
{
	MemoryStreamData* self = StreamOf(data);
	if (!self->_memory)
		return {NullReturn(), 0};
	// The read may deliver fewer bytes than asked for, so the position moves by the returned
	// number and not by count. A result of 2 at position 8 leads to 10, while an error or a zero
	// result leaves the position as it was.
	const Result<Int> read = IoMemoryFileImpl::Read(self->_memory, self->_position, buffer, count);
	if (!read._error && read._value > 0)
		self->_position += read._value;
	return read;
}

// Forwards up to the end, backwards down to the start; neither bound overflows.
ErrorMarker Skip(void* data, Int distance)
{
	MemoryStreamData* self = StreamOf(data);
	if (!self->_memory)
		return NullReturn();
	// Compares the distance with the room on either side, since adding it to the position first
	// could overflow for a huge distance. With size 10 and position 4, distances from -4 to 6
	// pass.
	if (distance > IoMemoryFileImpl::GetSize(self->_memory) - self->_position || distance < -self->_position)
		return OutOfBounds(TARVO_SOURCE_LOCATION);
	self->_position += distance;
	return nullptr;
}

ErrorMarker Write(void* data, const void* buffer, Int count)
{
	MemoryStreamData* self = StreamOf(data);
	if (!self->_memory)
		return NoMemoryFile(TARVO_SOURCE_LOCATION);
	// The position advances only after the whole write has succeeded, so a failed write leaves it
	// where it was.
	if (ErrorMarker error = IoMemoryFileImpl::Write(self->_memory, self->_position, buffer, count))
		return error;
	self->_position += count;
	return nullptr;
}

ErrorMarker Flush(void*)
{
	// Nothing is held back in the stream: Write hands its bytes to the memory file at once.
	return nullptr;
}

// DisableBuffering stays the base's.
const MethodSlot inputBaseMethods[] = {AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&Close),
	AsMethodSlot(&SeekSupported), AsMethodSlot(&SeekInput), nullptr};
const MethodSlot outputBaseMethods[] = {AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&Close),
	AsMethodSlot(&SeekNotSupported), AsMethodSlot(&SeekOutput), nullptr};
const MethodSlot inOutputBaseMethods[] = {AsMethodSlot(&GetStreamLength), AsMethodSlot(&GetPosition), AsMethodSlot(&Close),
	AsMethodSlot(&SeekSupported), AsMethodSlot(&SeekInOutput), nullptr};
// Slots are matched by index, and the array elements share one type, so the compiler does not
// notice swapped entries. The order has to follow the interface's own method order.
const MethodSlot inputMethods[] = {AsMethodSlot(&BytesAvailable), AsMethodSlot(&ReadEOS), AsMethodSlot(&Skip)};
const MethodSlot outputMethods[] = {AsMethodSlot(&Write), AsMethodSlot(&Flush)};

const ComponentMethods inputBlocks[] = {
	{&baseStreamInterfaceDeclaration, inputBaseMethods, Int(std::size(inputBaseMethods))},
	{&inputStreamInterfaceDeclaration, inputMethods, Int(std::size(inputMethods))},
};
const ComponentMethods outputBlocks[] = {
	{&baseStreamInterfaceDeclaration, outputBaseMethods, Int(std::size(outputBaseMethods))},
	{&outputStreamInterfaceDeclaration, outputMethods, Int(std::size(outputMethods))},
};
// The in/out class reuses the input and output method arrays unchanged; only its base block
// differs, by taking SeekInOutput.
const ComponentMethods inOutputBlocks[] = {
	{&baseStreamInterfaceDeclaration, inOutputBaseMethods, Int(std::size(inOutputBaseMethods))},
	{&inputStreamInterfaceDeclaration, inputMethods, Int(std::size(inputMethods))},
	{&outputStreamInterfaceDeclaration, outputMethods, Int(std::size(outputMethods))},
};

const ObjectInterfaceDeclaration* const inputInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const outputInterfaces[] = {&baseStreamInterfaceDeclaration, &outputStreamInterfaceDeclaration};
// Lists four interfaces against three method blocks: the combined in/out interface gets no block
// of its own. This is why DefineStream passes the two counts separately.
const ObjectInterfaceDeclaration* const inOutputInterfaces[] = {
	&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration, &outputStreamInterfaceDeclaration, &inOutputStreamInterfaceDeclaration};

ComponentDefinition inputComponent{};
ComponentDefinition outputComponent{};
ComponentDefinition inOutputComponent{};
ClassDefinition inputClass{};
ClassDefinition outputClass{};
ClassDefinition inOutputClass{};

// Opening ---------------------------------------------------------------------------

// A new stream of the class with the Url's memory file (position 0), or the error.
Result<void*> NewStream(const ClassDefinition& definition, const ComponentDefinition& component, const UrlObject* url)
{
	const Result<void*> created = NewObjectOf(definition._class);
	if (created._error)
		return created;
	// The created pointer addresses the whole object, while the stream data belongs to one
	// component in it. The component's entry supplies the byte offset between them, so the
	// component passed in must be the one the class was defined with.
	const ComponentInfo* info = FindInterfaceEntry(GetMTable(created._value), &component);
	auto* stream = reinterpret_cast<MemoryStreamData*>(static_cast<char*>(created._value) + info->_offset);
	const Result<IoMemoryObject*> memory = MemoryFileOfUrl(url);
	if (memory._error)
	{
		// The caller gets only the error, so the half-opened object has to be released here. Its
		// memory pointer is still null at this point, and the destructor releases no file.
		ReleaseObjectRef(created._value);
		return {memory._error, nullptr};
	}
	stream->_position = 0;
	// The lookup returned a new reference, and the stream takes it over without adding another;
	// Close or DestructStream gives it back.
	stream->_memory = memory._value;
	return created;
}

// Writing needs a memory file without a read-only block; never truncates.
Result<void*> NewWritingStream(const ClassDefinition& definition, const ComponentDefinition& component, const UrlObject* url,
	OPENSTREAMFLAGS flags)
{
	const Result<void*> created = NewStream(definition, component, url);
	if (created._error)
		return created;
	// NewStream returns only the object pointer, so the stream data is located a second time.
	const ComponentInfo* info = FindInterfaceEntry(GetMTable(created._value), &component);
	auto* stream = reinterpret_cast<MemoryStreamData*>(static_cast<char*>(created._value) + info->_offset);
	if (!stream->_memory || !IoMemoryFileImpl::IsWritable(stream->_memory))
	{
		// Releasing the object also drops the memory file reference it has already taken, by way
		// of DestructStream.
		ReleaseObjectRef(created._value);
		return {IoError(TARVO_SOURCE_LOCATION, url, GetStringLiteral("Could not open stream.")), nullptr};
	}
	// Without this flag the position stays 0 and writing starts over the existing bytes. For a
	// file of 100 bytes, the flag makes the first write land at 100.
	if (HasFlag(flags, OPENSTREAMFLAGS::START_AT_END))
		stream->_position = IoMemoryFileImpl::GetSize(stream->_memory);
	return created;
}

// Connection ------------------------------------------------------------------------

const UrlObject* ConnectionUrl(void* data)
{
	// The connection keeps no Url of its own. GET_URL is an empty slot in connectionMethods, so
	// the base class answers with the Url the connection was created for.
	return CallObjectFunction<IoConnectionMethods::GetUrlMethod, UrlObject* const&>(static_cast<MemoryConnectionData*>(data)->_self,
		ioConnectionInterfaceDeclaration, IoConnectionMethods::GET_URL, nullptr);
}

void ConstructConnection(void* data)
{
	new (data) MemoryConnectionData{nullptr};
}

// The flags are ignored: an input stream starts at position 0 and needs no writable file.
Result<InputStreamInterface*> OpenInputStream(void* data, OPENSTREAMFLAGS)
{
	const Result<void*> stream = NewStream(inputClass, inputComponent, ConnectionUrl(data));
	return {stream._error, static_cast<InputStreamInterface*>(stream._value)};
}

Result<OutputStreamInterface*> OpenOutputStream(void* data, OPENSTREAMFLAGS flags)
{
	const Result<void*> stream = NewWritingStream(outputClass, outputComponent, ConnectionUrl(data), flags);
	return {stream._error, static_cast<OutputStreamInterface*>(stream._value)};
}

Result<InOutputStreamInterface*> OpenInOutputStream(void* data, OPENSTREAMFLAGS flags)
{
	const Result<void*> stream = NewWritingStream(inOutputClass, inOutputComponent, ConnectionUrl(data), flags);
	return {stream._error, static_cast<InOutputStreamInterface*>(stream._value)};
}

// Read and write for owner, group and others.
Result<IOATTRIBUTES> IoGetAttributes(void*)
{
	return {nullptr, IOATTRIBUTES(0xDB00)};
}

Result<UniversalDateTime> IoGetTime(void*, IOTIMEMODE)
{
	// No time is stored for a memory file, so the answer is the moment of the call, whichever time
	// mode is asked for.
	return {nullptr, UniversalDateTime::FromUnixTimestamp(GetUnixTime())};
}

// One line per slot, in slot order; empty ones are the base class's.
const MethodSlot connectionMethods[] = {
	nullptr, // INIT
	nullptr, // GET_URL
	nullptr, // GET_BROWSE_ITERATOR
	AsMethodSlot(&OpenInputStream), // OPEN_INPUT_STREAM
	AsMethodSlot(&OpenOutputStream), // OPEN_OUTPUT_STREAM
	AsMethodSlot(&OpenInOutputStream), // OPEN_IN_OUTPUT_STREAM
	nullptr, // GET_CONTENT_LENGTH
	nullptr, // IO_DETECT
	nullptr, // NORMALIZE
	nullptr, // IO_NORMALIZE
	AsMethodSlot(&IoGetAttributes), // IO_GET_ATTRIBUTES
	nullptr, // IO_SET_ATTRIBUTES
	AsMethodSlot(&IoGetTime), // IO_GET_TIME
	nullptr, // IO_SET_TIME
	nullptr, // IO_DELETE
	nullptr, // IO_CREATE_DIRECTORY
	nullptr, // IO_COPY_FILE
	nullptr, // IO_MOVE
	nullptr, // IO_RENAME
	nullptr, // IO_GET_FREE_VOLUME_SPACE
	nullptr, // IO_SHOW_IN_OS
};
// Catches a slot added to or removed from the interface, but not two slots in the wrong order.
static_assert(std::size(connectionMethods) == IoConnectionMethods::COUNT);
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionMethods, Int(std::size(connectionMethods))}};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};

ComponentDefinition connectionComponent{};
ClassDefinition connectionClass{};

// Handler ---------------------------------------------------------------------------

Result<void*> OpenConnection(void*, const UrlObject* url)
{
	// Opens no stream and does not look at the memory file; a Url without one fails later, when a
	// stream is opened.
	return NewIoConnection(connectionClass._class, url);
}

// The naming and system paths stay the base class's.
const MethodSlot handlerMethods[] = {nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection)};
const ComponentMethods handlerBlocks[] = {{&ioHandlerInterfaceDeclaration, handlerMethods, Int(std::size(handlerMethods))}};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};

ComponentDefinition handlerComponent{};
ClassDefinition handlerClass{};
IoHandlerEntry memoryEntry{};

// Registration ----------------------------------------------------------------------

constexpr const char* INPUT_STREAM_ID = "net.tarvo.io.IoMemoryInputStream";
constexpr const char* OUTPUT_STREAM_ID = "net.tarvo.io.IoMemoryOutputStream";
constexpr const char* IN_OUTPUT_STREAM_ID = "net.tarvo.io.IoMemoryInOutputStream";
constexpr const char* CONNECTION_ID = "net.tarvo.io.IoConnectionMemoryImpl";
constexpr const char* HANDLER_ID = "net.tarvo.io.IoMemoryHandler";

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.IoMemoryInterface#1", "tarvo/iomemory"},
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{false, "tarvo.IoErrorObject", "tarvo/iostreams"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
	{false, INPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams"},
	{false, OUTPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams"},
	{false, IN_OUTPUT_STREAM_BASE_CLASS_ID, "tarvo/iostreams"},
	{false, IO_CONNECTION_BASE_CLASS_ID, "tarvo/ioconnection"},
	{false, IO_HANDLER_BASE_CLASS_ID, "tarvo/iohandler"},
};

// Sized from the list above so that the two stay in step. Being constinit, it is ready before any
// dynamic initialiser runs, including the one below that fills it.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
ObjectDeclaration inputBase{};
ObjectDeclaration outputBase{};
ObjectDeclaration inOutputBase{};
ObjectDeclaration connectionBase{};
ObjectDeclaration handlerBase{};

// The array sizes are deduced from the arguments, so the counts cannot drift from the tables; the
// in/out stream yields 4 interfaces and 3 blocks. The copy step comes from the caller because
// CopyNotImplemented is instantiated for a particular component.
template <Int INTERFACES, Int BLOCKS>
void DefineStream(ComponentDefinition& component, ClassDefinition& definition, const char* id, ObjectDeclaration& superclass,
	const ObjectInterfaceDeclaration* const (&interfaces)[INTERFACES], const ComponentMethods (&blocks)[BLOCKS], ComponentCopyStep copy)
{
	DefineKernelComponent(component, id, &PRIVATE_TARVO_UNIT, {&ConstructStream, &DestructStream, nullptr, nullptr, copy},
		Int(sizeof(MemoryStreamData)), Int(alignof(MemoryStreamData)), interfaces, blocks, BLOCKS, INTERFACES);
	DefineClass(definition, id, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &component, &superclass);
}

// The base classes are referred to by id, since this code holds no class object for them.
void DeclareSuperclass(ObjectDeclaration& declaration, const char* id)
{
	RegisterModuleDeclarationByName(&declaration, EntityBase::KIND::OBJECT, id, &PRIVATE_TARVO_UNIT, 0);
}

// Runs once during static initialisation, for its side effects; the bool merely gives the lambda a
// place to run. It stands below the definitions it fills because initialisation within a
// translation unit follows the order of definition.
const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	DeclareSuperclass(inputBase, INPUT_STREAM_BASE_CLASS_ID);
	DeclareSuperclass(outputBase, OUTPUT_STREAM_BASE_CLASS_ID);
	DeclareSuperclass(inOutputBase, IN_OUTPUT_STREAM_BASE_CLASS_ID);
	DeclareSuperclass(connectionBase, IO_CONNECTION_BASE_CLASS_ID);
	DeclareSuperclass(handlerBase, IO_HANDLER_BASE_CLASS_ID);
	DefineStream(inputComponent, inputClass, INPUT_STREAM_ID, inputBase, inputInterfaces, inputBlocks, &CopyNotImplemented<&inputComponent>);
	DefineStream(outputComponent, outputClass, OUTPUT_STREAM_ID, outputBase, outputInterfaces, outputBlocks, &CopyNotImplemented<&outputComponent>);
	DefineStream(inOutputComponent, inOutputClass, IN_OUTPUT_STREAM_ID, inOutputBase, inOutputInterfaces, inOutputBlocks,
		&CopyNotImplemented<&inOutputComponent>);
	// Only a construct step is given: the connection data is a single pointer that owns nothing,
	// so there is nothing to release.
	DefineKernelComponent(connectionComponent, CONNECTION_ID, &PRIVATE_TARVO_UNIT, {&ConstructConnection, nullptr, nullptr, nullptr, nullptr},
		Int(sizeof(MemoryConnectionData)), Int(alignof(MemoryConnectionData)), connectionInterfaces, connectionBlocks);
	DefineClass(connectionClass, CONNECTION_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &connectionComponent, &connectionBase);
	// The handler has no data, hence size 0, alignment 1 and no lifetime steps. With no state to
	// keep apart, one singleton can serve all memory Urls.
	DefineKernelComponent(handlerComponent, HANDLER_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, handlerInterfaces, handlerBlocks);
	DefineClass(handlerClass, HANDLER_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::SINGLETON, &handlerComponent, &handlerBase);
	// Ties the scheme name to the handler class through its id string, so this must be the same id
	// the class was defined with just above.
	DefineIoHandlerEntry(memoryEntry, "memory", HANDLER_ID, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
