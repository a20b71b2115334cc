// A test module of in-memory files for the connection base's copy and move,
// on the real object model (ObjectModelFixture(&memfiles::RegisterMemoryFileModule)):
// the scheme "testmem" names entries of memfiles::files by path; its
// connections derive from "tarvo.IoConnectionBaseClass" and implement the
// streams, detection, attributes, times and deletion, so copy and move are
// the base class's. Every stream call is logged; the knobs make a file
// announce another length or none, refuse to be deleted or written, or
// detect as another kind, seek, or fail a read at a chosen byte.
#pragma once

#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "implementation/io/iobases.h"
#include "implementation/io/iohandler.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/iohandler.h"
#include "tarvo/objectbase.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"

namespace tarvo::memfiles
{

// The length a file's input stream announces.
inline constexpr Int REAL_LENGTH = -2;
inline constexpr Int UNKNOWN_LENGTH = -1;
// GetStreamLength fails with an illegal-state error.
inline constexpr Int FAILING_LENGTH = -3;

struct MemoryFile
{
	std::string _bytes;
	Int _announced = REAL_LENGTH;
	IOATTRIBUTES _attributes = IOATTRIBUTES::NONE;
	// By IOTIMEMODE; 0: none, so IoGetTime fails.
	Int _times[3] = {};
	// Reads deliver at most this many bytes, as pipes do; 0: no limit.
	Int _chunk = 0;
	Bool _seekable = false;
	// Reads stop before this byte; the read that starts at it fails. -1: none.
	Int _failAt = -1;
};

inline std::map<std::string, MemoryFile> files;
// Paths whose IoDelete fails, whose output stream cannot be opened, and
// kinds that IoDetect gives instead of FILE.
inline std::set<std::string> undeletable;
inline std::set<std::string> unwritable;
inline std::map<std::string, IODETECT> kinds;
// "read <count>", "write <count>", "close input", "close output",
// "delete <path>", "attributes <flags> <mask>", "time <mode> <seconds>".
inline std::vector<std::string> log;
// Guards the log, the delivered ranges and the open flags: copies may run on
// several threads.
inline std::mutex logLock;
// Called with the path of every input stream before it opens; may block.
inline std::function<void(const std::string& path)> openHook;

inline void Log(std::string line)
{
	std::lock_guard<std::mutex> guard(logLock);
	log.push_back(std::move(line));
}
// The bytes each read delivered, as first and last offset.
inline std::vector<std::pair<Int, Int>> delivered;
// The flags of the latest input stream opened.
inline OPENSTREAMFLAGS inputFlags = OPENSTREAMFLAGS::NONE;

// count bytes in a pattern that does not repeat within 256 bytes.
inline std::string PatternBytes(Int count)
{
	std::string bytes(size_t(count), '\0');
	for (Int i = 0; i < count; ++i)
		bytes[size_t(i)] = char(i * 13 + i / 256);
	return bytes;
}

inline void Clear()
{
	files.clear();
	undeletable.clear();
	unwritable.clear();
	kinds.clear();
	log.clear();
	openHook = {};
	delivered.clear();
	inputFlags = OPENSTREAMFLAGS::NONE;
}

struct Module
{
	ComponentDefinition _handler;
	ComponentDefinition _connection;
	ComponentDefinition _input;
	ComponentDefinition _output;
	ClassDefinition _handlerClass;
	ClassDefinition _connectionClass;
	ClassDefinition _inputClass;
	ClassDefinition _outputClass;
	ObjectDeclaration* _unknownFileSize;
	IoHandlerEntry _entry;
	IoHandlerEntry _alsoEntry;
};

inline Module* module = nullptr;

struct ConnectionData
{
	void* _self;
};

struct StreamData
{
	void* _self;
	// Entries of the map stay where they are.
	MemoryFile* _file;
	Int _at;
	// The last release closes again; only the first close counts.
	Bool _closed;
};

namespace slots
{

// The path of the connection's Url.
inline std::string PathOf(void* data)
{
	void* self = static_cast<ConnectionData*>(data)->_self;
	UrlObject* const& url = CallObjectFunction<IoConnectionMethods::GetUrlMethod, UrlObject* const&>(self, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::GET_URL, nullptr);
	const ByteArrayResult utf8 = stringInterfaceTable.EncodeUtf8ToArray(url ? GetUrlPath(url) : nullptr);
	std::string path = utf8._array ? utf8._array->_data : "";
	FreeByteArray(utf8._array);
	return path;
}

inline MemoryFile* Find(void* data)
{
	const auto found = files.find(PathOf(data));
	return found == files.end() ? nullptr : &found->second;
}

inline ErrorMarker Failure()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
}

inline Result<void*> NewStream(ClassDefinition& cls, ComponentDefinition& component, MemoryFile* file)
{
	const Result<void*> created = NewObjectOf(cls._class);
	if (created._value)
	{
		StreamData* data = TryFindComponentData<StreamData>(created._value, &component);
		data->_file = file;
		data->_at = 0;
		data->_closed = false;
	}
	return created;
}

inline Result<InputStreamInterface*> OpenInput(void* data, OPENSTREAMFLAGS flags)
{
	if (openHook)
		openHook(PathOf(data));
	{
		std::lock_guard<std::mutex> guard(logLock);
		inputFlags = flags;
	}
	MemoryFile* file = Find(data);
	if (!file)
		return {Failure(), nullptr};
	const Result<void*> stream = NewStream(module->_inputClass, module->_input, file);
	return {stream._error, static_cast<InputStreamInterface*>(stream._value)};
}

inline Result<OutputStreamInterface*> OpenOutput(void* data, OPENSTREAMFLAGS)
{
	const std::string path = PathOf(data);
	if (unwritable.count(path))
		return {Failure(), nullptr};
	MemoryFile& file = files[path];
	file = MemoryFile{};
	const Result<void*> stream = NewStream(module->_outputClass, module->_output, &file);
	return {stream._error, static_cast<OutputStreamInterface*>(stream._value)};
}

inline IODETECT Detect(void* data)
{
	const auto kind = kinds.find(PathOf(data));
	if (kind != kinds.end())
		return kind->second;
	return Find(data) ? IODETECT::FILE : IODETECT::NONEXISTENT;
}

inline Result<IOATTRIBUTES> GetAttributes(void* data)
{
	MemoryFile* file = Find(data);
	return file ? Result<IOATTRIBUTES>{nullptr, file->_attributes} : Result<IOATTRIBUTES>{Failure(), IOATTRIBUTES::NONE};
}

inline ErrorMarker SetAttributes(void* data, IOATTRIBUTES flags, IOATTRIBUTES mask)
{
	Log("attributes " + std::to_string(UInt32(flags)) + " " + std::to_string(UInt32(mask)));
	MemoryFile* file = Find(data);
	if (!file)
		return Failure();
	file->_attributes = flags;
	return nullptr;
}

inline Result<UniversalDateTime> GetTime(void* data, IOTIMEMODE mode)
{
	MemoryFile* file = Find(data);
	if (!file || !file->_times[Int(mode)])
		return {Failure(), {}};
	return {nullptr, UniversalDateTime{file->_times[Int(mode)]}};
}

inline ErrorMarker SetTime(void* data, IOTIMEMODE mode, const UniversalDateTime& time)
{
	Log("time " + std::to_string(Int(mode)) + " " + std::to_string(time._timestamp));
	MemoryFile* file = Find(data);
	if (!file)
		return Failure();
	file->_times[Int(mode)] = time._timestamp;
	return nullptr;
}

inline ErrorMarker Delete(void* data, Bool force)
{
	const std::string path = PathOf(data);
	Log(std::string(force ? "force delete " : "delete ") + path);
	if (undeletable.count(path) || !files.erase(path))
		return Failure();
	return nullptr;
}

inline Result<Int> Length(void* data)
{
	const MemoryFile* file = static_cast<StreamData*>(data)->_file;
	if (file->_announced == UNKNOWN_LENGTH)
	{
		ErrorInterface* error = nullptr;
		internal::CreateLocatedError(error, *module->_unknownFileSize, TARVO_SOURCE_LOCATION);
		return {HandOverErrorMove(&error), 0};
	}
	if (file->_announced == FAILING_LENGTH)
		return {Failure(), 0};
	return {nullptr, file->_announced == REAL_LENGTH ? Int(file->_bytes.size()) : file->_announced};
}

inline Bool SeekSupported(void* data)
{
	return static_cast<StreamData*>(data)->_file->_seekable;
}

inline ErrorMarker Seek(void* data, Int position)
{
	StreamData* stream = static_cast<StreamData*>(data);
	if (!stream->_file->_seekable || position < 0 || position > Int(stream->_file->_bytes.size()))
		return Failure();
	stream->_at = position;
	return nullptr;
}

inline Result<Int> Position(void* data)
{
	return {nullptr, static_cast<StreamData*>(data)->_at};
}

inline ErrorMarker CloseOnce(void* data, const char* line)
{
	StreamData* stream = static_cast<StreamData*>(data);
	if (!stream->_closed)
		Log(line);
	stream->_closed = true;
	return nullptr;
}

inline ErrorMarker CloseInput(void* data)
{
	return CloseOnce(data, "close input");
}

inline ErrorMarker CloseOutput(void* data)
{
	return CloseOnce(data, "close output");
}

inline Result<Int> Read(void* data, void* buffer, Int count)
{
	StreamData* stream = static_cast<StreamData*>(data);
	const Int failAt = stream->_file->_failAt;
	if (failAt >= 0 && stream->_at >= failAt)
		return {IoError(TARVO_SOURCE_LOCATION, nullptr, GetStringLiteral("read failed")), 0};
	const Int end = failAt >= 0 && failAt < Int(stream->_file->_bytes.size()) ? failAt : Int(stream->_file->_bytes.size());
	const Int left = end - stream->_at;
	Int n = left < count ? left : count;
	if (stream->_file->_chunk > 0 && n > stream->_file->_chunk)
		n = stream->_file->_chunk;
	std::memcpy(buffer, stream->_file->_bytes.data() + stream->_at, size_t(n));
	if (n > 0)
	{
		std::lock_guard<std::mutex> guard(logLock);
		delivered.emplace_back(stream->_at, stream->_at + n - 1);
	}
	stream->_at += n;
	Log("read " + std::to_string(n));
	return {nullptr, n};
}

inline ErrorMarker Write(void* data, const void* buffer, Int count)
{
	Log("write " + std::to_string(count));
	static_cast<StreamData*>(data)->_file->_bytes.append(static_cast<const char*>(buffer), size_t(count));
	return nullptr;
}

// Writes go straight to the file.
inline ErrorMarker Flush(void*)
{
	return nullptr;
}

inline Result<void*> OpenConnection(void*, const UrlObject* url)
{
	return NewIoConnection(module->_connectionClass._class, url);
}

const MethodSlot handlerSlots[] = {nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenConnection)};
const MethodSlot connectionSlots[] = {nullptr, nullptr, nullptr, AsMethodSlot(&OpenInput), AsMethodSlot(&OpenOutput), nullptr, nullptr,
	AsMethodSlot(&Detect), nullptr, nullptr, AsMethodSlot(&GetAttributes), AsMethodSlot(&SetAttributes), AsMethodSlot(&GetTime),
	AsMethodSlot(&SetTime), AsMethodSlot(&Delete)};
const MethodSlot inputBaseSlots[] = {
	AsMethodSlot(&Length), AsMethodSlot(&Position), AsMethodSlot(&CloseInput), AsMethodSlot(&SeekSupported), AsMethodSlot(&Seek)};
const MethodSlot inputSlots[] = {nullptr, AsMethodSlot(&Read)};
const MethodSlot outputBaseSlots[] = {nullptr, AsMethodSlot(&Position), AsMethodSlot(&CloseOutput)};
const MethodSlot outputSlots[] = {AsMethodSlot(&Write), AsMethodSlot(&Flush)};

const ComponentMethods handlerBlocks[] = {{&ioHandlerInterfaceDeclaration, handlerSlots, Int(std::size(handlerSlots))}};
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionSlots, Int(std::size(connectionSlots))}};
const ComponentMethods inputBlocks[] = {{&baseStreamInterfaceDeclaration, inputBaseSlots, Int(std::size(inputBaseSlots))},
	{&inputStreamInterfaceDeclaration, inputSlots, Int(std::size(inputSlots))}};
const ComponentMethods outputBlocks[] = {{&baseStreamInterfaceDeclaration, outputBaseSlots, Int(std::size(outputBaseSlots))},
	{&outputStreamInterfaceDeclaration, outputSlots, Int(std::size(outputSlots))}};

const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};
const ObjectInterfaceDeclaration* const inputInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration};
const ObjectInterfaceDeclaration* const outputInterfaces[] = {&baseStreamInterfaceDeclaration, &outputStreamInterfaceDeclaration};

} // namespace slots

// Defines the module, its handler also under the scheme when one is given,
// and registers it.
inline void DefineMemoryFileModule(initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder, const char* alsoScheme)
{
	Clear();
	ModuleEntity& entity = fixture.Module("test.memfiles");
	TranslationUnitEntity& unit = builder.AddUnit(entity, "memoryfilemodule.cpp");
	Module& m = builder.Record<Module>();
	module = &m;
	const auto declare = [&](const char* id) { return &static_cast<ObjectDeclaration&>(builder.Declare(unit, EntityBase::KIND::OBJECT, id)); };
	ObjectDeclaration* handlerBase = declare("tarvo.IoHandlerObjectBaseClass");
	ObjectDeclaration* connectionBase = declare("tarvo.IoConnectionBaseClass");
	ObjectDeclaration* inputBase = declare("tarvo.InputStreamBaseClass");
	ObjectDeclaration* outputBase = declare("tarvo.OutputStreamBaseClass");
	m._unknownFileSize = declare("tarvo.UnknownFileSizeErrorObject");

	DefineKernelComponent(m._handler, "test.memfiles.Handler", &unit, {}, 0, 1, slots::handlerInterfaces, slots::handlerBlocks);
	DefineClass(m._handlerClass, "test.memfiles.Handler", &unit, CLASSKIND::SINGLETON, &m._handler, handlerBase);
	DefineKernelComponent(m._connection, "test.memfiles.Connection", &unit, {}, Int(sizeof(ConnectionData)), Int(alignof(ConnectionData)),
		slots::connectionInterfaces, slots::connectionBlocks);
	DefineClass(m._connectionClass, "test.memfiles.Connection", &unit, CLASSKIND::CLASS, &m._connection, connectionBase);
	DefineKernelComponent(m._input, "test.memfiles.InputStream", &unit, {}, Int(sizeof(StreamData)), Int(alignof(StreamData)),
		slots::inputInterfaces, slots::inputBlocks, Int(std::size(slots::inputBlocks)));
	DefineClass(m._inputClass, "test.memfiles.InputStream", &unit, CLASSKIND::CLASS, &m._input, inputBase);
	DefineKernelComponent(m._output, "test.memfiles.OutputStream", &unit, {}, Int(sizeof(StreamData)), Int(alignof(StreamData)),
		slots::outputInterfaces, slots::outputBlocks, Int(std::size(slots::outputBlocks)));
	DefineClass(m._outputClass, "test.memfiles.OutputStream", &unit, CLASSKIND::CLASS, &m._output, outputBase);
	DefineIoHandlerEntry(m._entry, "testmem", "test.memfiles.Handler", &unit);
	if (alsoScheme)
		DefineIoHandlerEntry(m._alsoEntry, alsoScheme, "test.memfiles.Handler", &unit);
	EXPECT_TRUE(RegisterModule(&entity));
}

// The set-up of ObjectModelFixture.
inline void RegisterMemoryFileModule(initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder)
{
	DefineMemoryFileModule(fixture, builder, nullptr);
}

} // namespace tarvo::memfiles
