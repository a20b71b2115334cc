// A test module on the I/O base classes, for tests on the real object model
// (ObjectModelFixture(&iotest::RegisterIoTestModule)):
// - "test.io.Handler", a singleton handler registered under the schemes
//   "testbrowse", "testfail" and "testlate", which opens recording connections;
// - "test.io.RecordingConnection", which records Normalize and gives a plain
//   browse iterator at the root of "testbrowse" and "testlate", and fails to
//   browse anywhere else;
// - streams on each stream base ("test.io.InputStream", "test.io.OutputStream",
//   "test.io.InOutputStream") whose Close is recorded; the input stream
//   has a length, a position and seeking, seekable as its data says.
#pragma once

#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "implementation/io/iohandler.h"
#include "implementation/io/url_impl.h"
#include "implementation/kernelcomponents.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorlocation.h"
#include "tarvo/iobrowse.h"
#include "tarvo/iohandler.h"

namespace tarvo::iotest
{

// What the test objects were asked, in order ("close input", "Normalize 2", ...).
inline std::vector<std::string> events;

// State of one input stream. A test gets it through InputDataOf and can set the fields directly;
// the stream methods below then answer from them. ConstructInput starts it at length 0, position 0
// and seekable.
struct TestInputStreamData
{
	void* _self;
	Int _length;
	Int _position;
	Bool _seekable;
};

// RecordNormalize and BrowseTheRoot call back into the connection through _self, so it must point
// to the object before either of them runs.
struct RecordingConnectionData
{
	void* _self;
};

// Everything the module registers, kept in one record. The definitions are passed on by address
// (DefineClass gets &m._handler, for example), so the record must not move or end while the module
// is in use.
struct IoTestModule
{
	ComponentDefinition _handler;
	ComponentDefinition _connection;
	ComponentDefinition _input;
	ComponentDefinition _output;
	ComponentDefinition _inOutput;
	ClassDefinition _handlerClass;
	ClassDefinition _connectionClass;
	ClassDefinition _inputClass;
	ClassDefinition _outputClass;
	ClassDefinition _inOutputClass;
	ObjectDeclaration* _handlerBase;
	ObjectDeclaration* _connectionBase;
	// The one base here that no test class derives from: BrowseTheRoot creates an object of it
	// directly.
	ObjectDeclaration* _browseBase;
	ObjectDeclaration* _inputBase;
	ObjectDeclaration* _outputBase;
	ObjectDeclaration* _inOutputBase;
	// Three schemes for the same handler class. What tells them apart is the scheme test in
	// BrowseTheRoot, not the handler.
	IoHandlerEntry _browsable;
	IoHandlerEntry _failing;
	IoHandlerEntry _late;
};

// The module of the running test; set by RegisterIoTestModule.
inline IoTestModule* ioTestModule = nullptr;

// The cast is unchecked, so the declaration must be one of a class, as the six base declarations
// of the module are.
inline ClassImpl* ClassOf(ObjectDeclaration* declaration)
{
	return static_cast<ClassImpl*>(declaration->GetObject());
}

inline ClassImpl* ClassOf(const ClassDefinition& definition)
{
	return definition._class;
}

// A new object (one reference) of the class.
inline void* NewTestObject(ClassImpl* cls)
{
	// A failed creation marks the test as failed but does not stop it: the value is still
	// returned, and OpenRecordingConnection checks it for null.
	const Result<void*> created = NewObjectOf(cls);
	EXPECT_EQ(created._error, nullptr);
	return created._value;
}

// Looks the data up by the address of the module's own _input definition, so RegisterIoTestModule
// must have run first.
inline TestInputStreamData* InputDataOf(void* stream)
{
	return TryFindComponentData<TestInputStreamData>(stream, &ioTestModule->_input);
}

namespace methods
{

inline Result<Int> StreamLength(void* data)
{
	return {nullptr, static_cast<TestInputStreamData*>(data)->_length};
}

inline Result<Int> StreamPosition(void* data)
{
	return {nullptr, static_cast<TestInputStreamData*>(data)->_position};
}

inline Bool StreamSeekSupported(void* data)
{
	return static_cast<TestInputStreamData*>(data)->_seekable;
}

// Takes the position as it is, without looking at _length or _seekable: with _length 10, a seek to
// 50 succeeds and StreamPosition then gives 50.
inline ErrorMarker StreamSeek(void* data, Int position)
{
	static_cast<TestInputStreamData*>(data)->_position = position;
	return nullptr;
}

inline ErrorMarker CloseInput(void*)
{
	events.push_back("close input");
	return nullptr;
}

// Output streams fail to close: the release drops that.
inline ErrorMarker CloseOutput(void*)
{
	events.push_back("close output");
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
}

inline ErrorMarker CloseInOutput(void*)
{
	events.push_back("close in/out");
	return nullptr;
}

// Stands in both the length and the position slot of the output stream. It answers 0 with no
// error, so a caller sees an empty stream and not a failure.
inline Result<Int> NoLength(void*)
{
	return {nullptr, 0};
}

inline Bool NoSeeking(void*)
{
	return false;
}

// Reports success although nothing moves; NoSeeking is what tells a caller that seeking is not
// supported.
inline ErrorMarker NoSeek(void*, Int)
{
	return nullptr;
}

inline Result<UrlObject*> RecordNormalize(void* data, NORMALIZEFLAGS flags)
{
	// Recorded before the Url is fetched, so the event is there even for a connection without a
	// Url. The flags are written as a number: value 2 gives "Normalize 2".
	events.push_back("Normalize " + std::to_string(UInt32(flags)));
	void* self = static_cast<RecordingConnectionData*>(data)->_self;
	UrlObject* url = CallObjectFunction<IoConnectionMethods::GetUrlMethod, UrlObject* const&>(self, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::GET_URL, nullptr);
	// GET_URL hands out the connection's own pointer, while the result goes to a caller that will
	// release it, so it needs a reference of its own.
	if (url)
		AddReference(url);
	return {nullptr, url};
}

// Decides by the scheme alone; the path is not looked at. "testbrowse" and "testlate" get an
// iterator, while "testfail" or a connection without a Url gets ILLEGAL_STATE.
inline Result<IoBrowseObject*> BrowseTheRoot(void* data, GETBROWSEITERATORFLAGS)
{
	void* self = static_cast<RecordingConnectionData*>(data)->_self;
	UrlObject* url = CallObjectFunction<IoConnectionMethods::GetUrlMethod, UrlObject* const&>(self, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::GET_URL, nullptr);
	const Id scheme = url ? url->_scheme : Id();
	if (!(scheme == Id("testbrowse")) && !(scheme == Id("testlate")))
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), nullptr};
	return {nullptr, static_cast<IoBrowseObject*>(NewTestObject(ClassOf(ioTestModule->_browseBase)))};
}

// Works in two steps, creation and then INIT with the Url. The Url has to arrive through INIT
// because the other connection methods here ask for it with GET_URL.
inline Result<void*> OpenRecordingConnection(void*, const UrlObject* url)
{
	void* connection = NewTestObject(ClassOf(ioTestModule->_connectionClass));
	if (!connection)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	const ErrorMarker error = CallObjectFunction<IoConnectionMethods::InitMethod>(connection, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::INIT, PrivateGetNullReturnError(3), url);
	if (error)
	{
		// The new object has one reference, held here. Without this release a connection whose
		// INIT failed would leak.
		ReleaseObjectRef(connection);
		return {error, nullptr};
	}
	return {nullptr, connection};
}

// Slots are found by position, so each function must stand at the index of its interface method;
// here five nulls put OpenRecordingConnection at index 5. A null is a method this component does
// not supply.
const MethodSlot handlerSlots[] = {nullptr, nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&OpenRecordingConnection)};
// BrowseTheRoot stands at index 2 and RecordNormalize at index 8.
const MethodSlot connectionSlots[] = {nullptr, nullptr, AsMethodSlot(&BrowseTheRoot), nullptr, nullptr, nullptr, nullptr, nullptr,
	AsMethodSlot(&RecordNormalize)};
// AsMethodSlot drops the function types, so the compiler cannot notice two swapped entries. The
// order is length, position, close, seek supported, seek.
const MethodSlot inputBaseSlots[] = {AsMethodSlot(&StreamLength), AsMethodSlot(&StreamPosition), AsMethodSlot(&CloseInput),
	AsMethodSlot(&StreamSeekSupported), AsMethodSlot(&StreamSeek)};
const MethodSlot outputBaseSlots[] = {
	AsMethodSlot(&NoLength), AsMethodSlot(&NoLength), AsMethodSlot(&CloseOutput), AsMethodSlot(&NoSeeking), AsMethodSlot(&NoSeek)};
const MethodSlot inOutputBaseSlots[] = {nullptr, nullptr, AsMethodSlot(&CloseInOutput)};

// Each block ties a slot array to its interface. The count comes from std::size, so it follows
// when a slot is added.
const ComponentMethods handlerBlocks[] = {{&ioHandlerInterfaceDeclaration, handlerSlots, Int(std::size(handlerSlots))}};
const ComponentMethods connectionBlocks[] = {{&ioConnectionInterfaceDeclaration, connectionSlots, Int(std::size(connectionSlots))}};
const ComponentMethods inputBlocks[] = {{&baseStreamInterfaceDeclaration, inputBaseSlots, Int(std::size(inputBaseSlots))}};
const ComponentMethods outputBlocks[] = {{&baseStreamInterfaceDeclaration, outputBaseSlots, Int(std::size(outputBaseSlots))}};
const ComponentMethods inOutputBlocks[] = {{&baseStreamInterfaceDeclaration, inOutputBaseSlots, Int(std::size(inOutputBaseSlots))}};

const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};
const ObjectInterfaceDeclaration* const connectionInterfaces[] = {&ioConnectionInterfaceDeclaration};
const ObjectInterfaceDeclaration* const streamInterfaces[] = {&baseStreamInterfaceDeclaration};

// The memory comes in raw, so placement new starts the object there. The values follow the field
// order: _self, _length, _position, _seekable.
inline void ConstructInput(void* data)
{
	new (data) TestInputStreamData{nullptr, 0, 0, true};
}

} // namespace methods

// The set-up of ObjectModelFixture: defines the test module and registers it.
inline void RegisterIoTestModule(initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder)
{
	// The list is global to the process, so events of an earlier set-up would otherwise show up in
	// this test.
	events.clear();
	ModuleEntity& module = fixture.Module("test.io");
	TranslationUnitEntity& unit = builder.AddUnit(module, "iotestmodule.cpp");
	IoTestModule& m = builder.Record<IoTestModule>();
	// Set before anything is registered, since InputDataOf and the connection methods reach their
	// definitions through this pointer.
	ioTestModule = &m;
	const auto declare = [&](const char* id) { return &static_cast<ObjectDeclaration&>(builder.Declare(unit, EntityBase::KIND::OBJECT, id)); };
	m._handlerBase = declare("tarvo.IoHandlerObjectBaseClass");
	m._connectionBase = declare("tarvo.IoConnectionBaseClass");
	m._browseBase = declare("tarvo.IoBrowseBaseClass");
	m._inputBase = declare("tarvo.InputStreamBaseClass");
	m._outputBase = declare("tarvo.OutputStreamBaseClass");
	m._inOutputBase = declare("tarvo.InOutputStreamBaseClass");

	// Size 0 and alignment 1: the handler has no data, and OpenRecordingConnection ignores its
	// data pointer accordingly.
	DefineKernelComponent(m._handler, "test.io.Handler", &unit, {}, 0, 1, methods::handlerInterfaces, methods::handlerBlocks);
	DefineClass(m._handlerClass, "test.io.Handler", &unit, CLASSKIND::SINGLETON, &m._handler, m._handlerBase);
	DefineKernelComponent(m._connection, "test.io.RecordingConnection", &unit, {}, Int(sizeof(RecordingConnectionData)),
		Int(alignof(RecordingConnectionData)), methods::connectionInterfaces, methods::connectionBlocks);
	DefineClass(m._connectionClass, "test.io.RecordingConnection", &unit, CLASSKIND::CLASS, &m._connection, m._connectionBase);
	// The only component here with a constructor function, because its data must start with
	// _seekable true.
	DefineKernelComponent(m._input, "test.io.InputStream", &unit, {&methods::ConstructInput, nullptr, nullptr, nullptr, nullptr}, Int(sizeof(TestInputStreamData)),
		Int(alignof(TestInputStreamData)), methods::streamInterfaces, methods::inputBlocks);
	DefineClass(m._inputClass, "test.io.InputStream", &unit, CLASSKIND::CLASS, &m._input, m._inputBase);
	DefineKernelComponent(m._output, "test.io.OutputStream", &unit, {}, 0, 1, methods::streamInterfaces, methods::outputBlocks);
	DefineClass(m._outputClass, "test.io.OutputStream", &unit, CLASSKIND::CLASS, &m._output, m._outputBase);
	DefineKernelComponent(m._inOutput, "test.io.InOutputStream", &unit, {}, 0, 1, methods::streamInterfaces, methods::inOutputBlocks);
	DefineClass(m._inOutputClass, "test.io.InOutputStream", &unit, CLASSKIND::CLASS, &m._inOutput, m._inOutputBase);

	DefineIoHandlerEntry(m._browsable, "testbrowse", "test.io.Handler", &unit);
	DefineIoHandlerEntry(m._failing, "testfail", "test.io.Handler", &unit);
	DefineIoHandlerEntry(m._late, "testlate", "test.io.Handler", &unit);
	// Comes last, when all components, classes and handler entries have been defined for the unit.
	EXPECT_TRUE(RegisterModule(&module));
}

} // namespace tarvo::iotest
