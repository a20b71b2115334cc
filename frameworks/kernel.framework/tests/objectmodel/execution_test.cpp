// The execution runner: id order, skipped ids, cancel requests, and a cancel
// that meets the runner while it creates and releases executions.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datatypetestkit.h"
#include "errorfixture.h"
#include "implementation/objectmodel/execution.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testobjectmodel.h"

namespace tarvo
{
namespace
{

// Where the tests lay the interface's block in their method tables.
constexpr Int EXECUTION_BLOCK_OFFSET = 3200;

// A test class with a name, so that the shared Run and Cancel functions can record which class an
// execution belongs to.
class ExecutionClass : public testkit::TestClass
{
public:
	explicit ExecutionClass(std::string name) : TestClass(32), _name(std::move(name)) {}

	// The block as class finalisation writes it: present byte, then entries.
	void Implement(MethodSlot run, MethodSlot isCancelled, MethodSlot cancel)
	{
		UInt8* block = GetBlock(EXECUTION_BLOCK_OFFSET);
		*block = 1;
		// The entries start a whole UInt behind the start of the block, although the present byte
		// takes up just one byte.
		auto* entries = reinterpret_cast<MethodEntry*>(block + sizeof(UInt));
		entries[EXECUTIONMETHOD::RUN] = {run, 0};
		entries[EXECUTIONMETHOD::IS_CANCELLED] = {isCancelled, 0};
		entries[EXECUTIONMETHOD::CANCEL] = {cancel, 0};
	}

	std::string _name;
};

class ExecutionTest : public testing::ErrorFixture
{
protected:
	// The calls are saved before the body replaces getClass. TearDown puts them back, since the
	// table outlives the test.
	ExecutionTest() : _savedCalls(internal::executionCalls)
	{
		_current = this;
		Bind(outOfMemoryErrorClass);
		Bind(unknownErrorClass);
		datatypetest::MakeTypedRecord<Int>(_intType, "test.Int");
		EXPECT_EQ(InitExtensionPointRegistry(), nullptr);
		internal::executionCalls.getClass = &ClassOfValue;
		// The value is an offset into the method table, not an address. It must equal the offset
		// Implement writes to, or the block would be looked for in the wrong place.
		executionInterfaceDeclaration._value = reinterpret_cast<void*>(EXECUTION_BLOCK_OFFSET);
	}

	void TearDown() override
	{
		executionInterfaceDeclaration._value = nullptr;
		FreeExtensionPointRegistry();
		internal::executionCalls = _savedCalls;
		_current = nullptr;
		ErrorFixture::TearDown();
	}

	// Files a class (or, for a negative index, a value that is no class) under id.
	void File(const char* id, Int index)
	{
		Data value;
		ASSERT_EQ(value.Set(&_intType, &index), nullptr);
		// The text is kept in a deque, where later additions don't move it, so the pointer the Id
		// was built from stays valid until the test ends.
		ASSERT_EQ(AddExtension(FindExtensionPoint("tarvo.ExecutionClasses"), Id(_ids.emplace_back(id).c_str()), value), nullptr);
	}

	// A class whose component overrides Run and Cancel; base methods otherwise.
	ExecutionClass& AddClass(const std::string& name)
	{
		ExecutionClass& cls = _classes.emplace_back(name);
		cls.Implement(reinterpret_cast<MethodSlot>(&Run), reinterpret_cast<MethodSlot>(&ExecutionBaseIsCancelled),
			reinterpret_cast<MethodSlot>(&Cancel));
		return cls;
	}

	static ClassImpl* ClassOfValue(const Data& value)
	{
		// The filed value is an index into _classes, in the order of the AddClass calls. A
		// negative index gives null, which is how a test files a value that is no class.
		const Int index = *static_cast<const Int*>(value.GetTypedPtr(value.GetType()));
		return index < 0 ? nullptr : _current->_classes[size_t(index)].GetRecord();
	}

	static const std::string& NameOf(void* execution) { return static_cast<ExecutionClass*>(testkit::TestClass::Of(execution))->_name; }

	static void Run(void* execution)
	{
		_current->_ran.push_back(NameOf(execution));
		// An empty std::function throws when called, and several tests set no hook.
		if (_current->_onRun)
			_current->_onRun(execution);
	}

	static void Cancel(void* execution) { _current->_cancelled.push_back(NameOf(execution)); }

	// Run and Cancel are entered through plain method slots that pass just the execution, so they
	// reach the current test through this pointer.
	static inline ExecutionTest* _current = nullptr;
	DataType _intType{};
	std::deque<std::string> _ids;
	// A deque keeps the references handed out by AddClass valid while further classes are added.
	std::deque<ExecutionClass> _classes;
	std::vector<std::string> _ran;
	std::vector<std::string> _cancelled;
	std::function<void(void*)> _onRun;

private:
	internal::ExecutionCalls _savedCalls;
};

TEST_F(ExecutionTest, WithoutThePointNothingRuns)
{
	EXPECT_TRUE(RunExecutions());
	EXPECT_TRUE(_ran.empty());
}

TEST_F(ExecutionTest, ExecutionsRunInByteOrderAndSkippedIdsAreSilent)
{
	for (const char* name : {"b", "a.z", "a", "B"})
		AddClass(name);
	AddClass("uncreatable")._createError = _classes[0].GetRecord() ? Bind(illegalStateErrorClass).GetDefaultSlot() : nullptr;
	File("b", 0);
	File("a.z", 1);
	File("a", 2);
	File("B", 3);
	// "a.0" (creation fails) and "a.1" (no class) sort between "a" and "a.z", so the runner has to
	// get past both before it reaches "a.z" and "b".
	File("a.0", 4);
	File("a.1", -1);
	EXPECT_TRUE(RunExecutions());
	// 'B' is 0x42 and 'a' is 0x61, so upper case comes first; "a" precedes "a.z" because it is its
	// prefix.
	EXPECT_EQ(_ran, (std::vector<std::string>{"B", "a", "a.z", "b"}));
	for (ExecutionClass& cls : _classes)
		EXPECT_EQ(cls._created, cls._destructed) << cls._name << " released after its run";
}

TEST_F(ExecutionTest, ACancelReachesTheRunningExecutionAndLaterOnesSeeIt)
{
	for (const char* name : {"first", "second", "third"})
	{
		AddClass(name);
		File(name, Int(_classes.size() - 1));
	}
	std::vector<Bool> cancelled;
	_onRun = [&](void* execution) {
		// The cancel comes from inside the second run, so the flag read just below is already true
		// for that execution.
		if (NameOf(execution) == "second")
			CancelExecutions();
		cancelled.push_back(ExecutionBaseIsCancelled(execution));
	};
	EXPECT_TRUE(RunExecutions());
	// A cancel doesn't skip the executions still to come: "third" runs too and has to ask for the
	// flag itself.
	EXPECT_EQ(_ran, (std::vector<std::string>{"first", "second", "third"}));
	EXPECT_EQ(_cancelled, std::vector<std::string>{"second"});
	EXPECT_EQ(cancelled, (std::vector<Bool>{false, true, true}));

	// A new run starts uncancelled; a cancel between runs reaches nobody.
	CancelExecutions();
	EXPECT_EQ(_cancelled.size(), 1u);
	cancelled.clear();
	EXPECT_TRUE(RunExecutions());
	// Just the first entry tells about the fresh start, because the hook cancels again while
	// "second" runs.
	EXPECT_FALSE(cancelled[0]);
}

TEST_F(ExecutionTest, AnExecutionWithTheBaseRunIsReportedAndTheRunnerGoesOn)
{
	// This overwrites the block AddClass has just laid, so "base" doesn't go through the recording
	// Run and stays out of _ran.
	AddClass("base").Implement(reinterpret_cast<MethodSlot>(&ExecutionBaseRun), reinterpret_cast<MethodSlot>(&ExecutionBaseIsCancelled),
		reinterpret_cast<MethodSlot>(&ExecutionBaseCancel));
	AddClass("own");
	File("a", 0);
	File("b", 1);
	testkit::StdoutCapture capture;
	EXPECT_TRUE(RunExecutions());
	const std::string text = capture.Finish();
	EXPECT_EQ(text.rfind("CRITICAL: Stop [execution_base.cpp(28)]", 0), 0u) << text;
	EXPECT_EQ(_ran, std::vector<std::string>{"own"});
}

TEST_F(ExecutionTest, TheBaseRunReportsAStopAndCancelSetsTheFlag)
{
	testkit::StdoutCapture capture;
	ExecutionBaseRun(nullptr);
	const std::string lines = capture.Finish();
	EXPECT_NE(lines.find("CRITICAL: Stop"), std::string::npos) << lines;
	EXPECT_NE(lines.find("execution_base.cpp(28)"), std::string::npos) << lines;
	ExecutionBaseCancel(nullptr);
	EXPECT_TRUE(ExecutionBaseIsCancelled(nullptr));
}

TEST_F(ExecutionTest, CancelNeverMeetsAReleasedExecution)
{
	AddClass("looping");
	File("looping", 0);
	static std::atomic<Int> cancelsOnDeadObjects{0};
	internal::executionCalls.run = [](void*) {};
	internal::executionCalls.cancel = [](void* execution) {
		// One reference adds 8 to the count, so a value below 8 means that the last reference is
		// gone.
		if (CountedBlockHeader::Of(execution)->Count().load() < 8)
			++cancelsOnDeadObjects;
	};
	// The last release may fall to either thread; the kit's free counts unguarded.
	static std::mutex freeLock;
	static Int (*kitFree)(void*, void (*)(void*)) = nullptr;
	// The kit's function must be read before the slot is replaced, or the wrapper would call
	// itself.
	kitFree = systemMethodTable.FreeObject;
	systemMethodTable.FreeObject = [](void* object, void (*destructor)(void*)) {
		std::lock_guard guard(freeLock);
		return kitFree(object, destructor);
	};
	std::atomic<bool> stop{false};
	std::thread canceller([&] {
		while (!stop.load())
			CancelExecutions();
	});
	for (int round = 0; round < 2000; ++round)
		RunExecutions();
	stop = true;
	// The canceller may do the last release of an execution, so the counters are final only after
	// the join.
	canceller.join();
	EXPECT_EQ(cancelsOnDeadObjects.load(), 0);
	EXPECT_EQ(_classes[0]._created, _classes[0]._destructed);
}

} // namespace
} // namespace tarvo
