/*
 * Checks the word values, wait steps and monitor calls of Spinlock and RWSpinlock, the CpuYield
 * back-off, and SimpleRandom's sequence. BackOffHooks swaps the global pause and sleep pointers
 * for recorders, so a test can see that another thread is waiting before it releases a lock.
 * PerformanceMonitorTest does the same with the monitor table, and both put the saved values back
 * in their destructors. The last test expects g_inCrashhandler and g_excludeSpinlockTime to be
 * false, so a test that sets one of these process-wide switches must clear it again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "coreunits.h"
#include "debugoutputfixture.h"
#include "tarvo/corebindings.h"
#include "tarvo/performancemonitor.h"
#include "tarvo/simplerandom.h"
#include "tarvo/spinlock.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo
{
namespace
{

// Replaces the back-off's pause and sleep with recorders; waiting threads
// still yield, so that the holder gets to run.
class BackOffHooks
{
public:
	// The hooks are plain function pointers, so the lambdas can't capture and the recorders have
	// to be static. Join waiting threads before this object goes, as its destructor swaps the
	// pointers they call through.
	BackOffHooks() : _savedPause(internal::cpuPause), _savedSleep(internal::cpuSleep)
	{
		steps.clear();
		waits.store(0);
		internal::cpuPause = [](Int count) {
			Record("pause " + std::to_string(count));
			std::this_thread::yield();
		};
		internal::cpuSleep = [](Int microseconds) {
			Record("sleep " + std::to_string(microseconds));
			std::this_thread::yield();
		};
	}
	~BackOffHooks()
	{
		internal::cpuPause = _savedPause;
		internal::cpuSleep = _savedSleep;
	}

	// Waits until some thread has taken at least `count` back-off steps.
	static void AwaitWaits(int count)
	{
		EXPECT_TRUE(testkit::WaitUntil([&] { return waits.load() >= count; }));
	}

	// Recorded only while one thread steps (the back-off tests).
	static inline std::vector<std::string> steps;
	static inline std::atomic<int> waits{0};
	static inline std::atomic<bool> recordSteps{false};

private:
	static void Record(std::string step)
	{
		// The vector has no lock, so the contended tests leave recordSteps false and rely on the
		// atomic counter alone.
		if (recordSteps.load())
			steps.push_back(std::move(step));
		waits.fetch_add(1);
	}

	void (*_savedPause)(Int);
	void (*_savedSleep)(Int);
};

TEST(CpuYieldTest, PausesDoubleUpTo512ThenSleepsThenStartsAgain)
{
	BackOffHooks hooks;
	BackOffHooks::recordSteps.store(true);
	CpuYield yield;
	// Six pauses from 16 to 512 add up to 1008, so 24 steps give 4032 and three more (16 + 32 +
	// 64) give 4144. After 26 steps the total is still 4080, so the 27th is the first to pass
	// 4096.
	for (int i = 0; i < 27; ++i)
		yield.Step();
	EXPECT_EQ(yield.GetSpinTotal(), 4144) << "past 4096 after 27 steps";
	std::vector<std::string> expected;
	for (int i = 0; i < 27; ++i)
		expected.push_back("pause " + std::to_string(16 << (i % 6)));
	EXPECT_EQ(BackOffHooks::steps, expected);

	BackOffHooks::steps.clear();
	for (int i = 0; i < 9; ++i)
		yield.Step();
	// Past the limit come eight short sleeps; the ninth, longer one puts the total back to 0 and
	// the next pause back to 16.
	expected.assign(8, "sleep 5");
	expected.push_back("sleep 20");
	EXPECT_EQ(BackOffHooks::steps, expected);
	EXPECT_EQ(yield.GetSpinTotal(), 0);
	EXPECT_EQ(yield.GetPauseCount(), 16);

	BackOffHooks::steps.clear();
	yield.Step();
	EXPECT_EQ(BackOffHooks::steps, std::vector<std::string>{"pause 16"}) << "spinning again after the long sleep";
	BackOffHooks::recordSteps.store(false);
}

TEST(SpinlockTest, FastPathTakesOneAndUnlockStoresZero)
{
	Spinlock lock;
	EXPECT_TRUE(lock.TryLock());
	EXPECT_EQ(lock.GetWord(), 1);
	EXPECT_FALSE(lock.TryLock()) << "try-lock is the compare-and-swap alone";
	EXPECT_EQ(lock.GetWord(), 1);
	lock.Unlock();
	EXPECT_EQ(lock.GetWord(), 0);
	lock.Lock();
	EXPECT_EQ(lock.GetWord(), 1);
	lock.Unlock();
	EXPECT_EQ(lock.GetWord(), 0);
}

TEST(SpinlockTest, AContendedLockIsHeldAsMinusOne)
{
	BackOffHooks hooks;
	Spinlock lock;
	lock.Lock();
	std::atomic<Int32> wordWhileHeld{0};
	std::thread waiter([&] {
		lock.Lock();
		wordWhileHeld.store(lock.GetWord());
		lock.Unlock();
	});
	// One back-off step shows that the waiter has found the lock taken. Without this wait the main
	// thread could unlock first, and the waiter would take a free word as 1 instead of -1.
	BackOffHooks::AwaitWaits(1);
	EXPECT_EQ(wordWhileHeld.load(), 0) << "still waiting";
	lock.Unlock();
	waiter.join();
	EXPECT_EQ(wordWhileHeld.load(), -1);
	EXPECT_EQ(lock.GetWord(), 0);
}

TEST(SpinlockTest, InTheCrashHandlerAContendedLockProceedsWithoutTheLock)
{
	Spinlock lock;
	lock.Lock();
	g_inCrashhandler = true;
	// The same thread locks a word it already holds, which would wait for ever if the flag didn't
	// let the call return.
	lock.Lock();
	g_inCrashhandler = false;
	EXPECT_EQ(lock.GetWord(), 1) << "the holder's word is left alone";
	// Kept as it is for the crash path: this unlock clears the holder's lock.
	lock.Unlock();
	EXPECT_EQ(lock.GetWord(), 0);
}

class LockDestructionTest : public testing::DebugOutputFixture
{
};

// The report has to start at position 0, so nothing may be printed ahead of it, and the expected
// text ends at the opening bracket so that what follows doesn't matter. A null report means the
// output must be empty.
TEST_F(LockDestructionTest, ASetLockIsReportedAndTheDestructionGoesOn)
{
	struct Case
	{
		const char* name;
		void (*run)();
		const char* report;
	};
	const Case cases[] = {
		{"Spinlock",
			[] {
				auto* lock = new Spinlock;
				lock->Lock();
				delete lock;
			},
			"CRITICAL: Assertion failed: The Spinlock is still set while being destructed. [spinlock.cpp("},
		{"RWSpinlock",
			[] {
				auto* lock = new RWSpinlock;
				lock->ReadLock();
				delete lock;
			},
			"CRITICAL: Assertion failed: The RWSpinlock is still set while being destructed. [spinlock.cpp("},
		{"free locks",
			[] {
				auto* lock = new Spinlock;
				auto* rwLock = new RWSpinlock;
				lock->Lock();
				lock->Unlock();
				delete lock;
				delete rwLock;
			},
			nullptr},
	};
	for (const Case& c : cases)
	{
		testkit::StdoutCapture capture;
		c.run();
		const std::string text = capture.Finish();
		if (c.report)
			EXPECT_EQ(text.find(c.report), 0u) << c.name << ": " << text;
		else
			EXPECT_EQ(text, "") << c.name;
	}
}

TEST(RWSpinlockTest, ReadersCountInFoursAndAWriterTakesOne)
{
	RWSpinlock lock;
	lock.ReadLock();
	lock.ReadLock();
	// Two readers at 4 each make 8, which leaves the low bits free for a writer: 1 while it holds
	// the lock, 2 while it waits.
	EXPECT_EQ(lock.GetWord(), 8);
	lock.ReadUnlock();
	EXPECT_EQ(lock.GetWord(), 4);
	lock.ReadUnlock();
	EXPECT_EQ(lock.GetWord(), 0);
	lock.WriteLock();
	EXPECT_EQ(lock.GetWord(), 1);
	lock.WriteUnlock();
	EXPECT_EQ(lock.GetWord(), 0);
}

TEST(RWSpinlockTest, AWaitingWriterKeepsNewReadersOutAndGoesFirst)
{
	BackOffHooks hooks;
	RWSpinlock lock;
	lock.ReadLock();
	lock.ReadLock();
	std::atomic<int> order{0};
	std::atomic<int> writerTurn{0};
	std::atomic<int> readerTurn{0};
	std::atomic<Int32> wordWhileWriting{0};
	std::thread writer([&] {
		lock.WriteLock();
		writerTurn.store(++order);
		wordWhileWriting.store(lock.GetWord());
		lock.WriteUnlock();
	});
	// Two readers (4 + 4) and the waiting writer's 2 make 10. The new reader may start only once
	// the word shows this, or it could get in before the writer and take turn 1.
	ASSERT_TRUE(testkit::WaitUntil([&] { return lock.GetWord() == 10; }));

	const int stepsBefore = BackOffHooks::waits.load();
	std::thread reader([&] {
		lock.ReadLock();
		readerTurn.store(++order);
		lock.ReadUnlock();
	});
	// The new reader and the writer both step while the first readers hold on.
	BackOffHooks::AwaitWaits(stepsBefore + 16);
	EXPECT_EQ(readerTurn.load(), 0) << "new readers wait while a writer is waiting";
	// The waiting reader adds nothing to the word; had it got in, this would be 14.
	EXPECT_EQ(lock.GetWord(), 10);

	// The two releases take the word from 10 to 6 and then to 2, which the writer can turn into 1.
	lock.ReadUnlock();
	lock.ReadUnlock();
	writer.join();
	reader.join();
	EXPECT_EQ(wordWhileWriting.load(), 1) << "the writer took the word from 2 to 1";
	EXPECT_EQ(writerTurn.load(), 1);
	EXPECT_EQ(readerTurn.load(), 2);
	EXPECT_EQ(lock.GetWord(), 0);
}

// Records the monitor slots the locks call.
class PerformanceMonitorTest : public ::testing::Test
{
protected:
	PerformanceMonitorTest() : _savedTable(performanceMonitorTable), _savedSwitch(g_excludeSpinlockTime)
	{
		calls.clear();
		performanceMonitorTable.LockWaitBegins = [](const void* lock) { calls.push_back({9, lock}); };
		performanceMonitorTable.LockReleased = [](const void* lock) { calls.push_back({10, lock}); };
		performanceMonitorTable.LockAcquired = [](const void* lock) { calls.push_back({11, lock}); };
	}
	~PerformanceMonitorTest() override
	{
		SetMonitorState(false, false);
		performanceMonitorTable = _savedTable;
		g_excludeSpinlockTime = _savedSwitch;
	}

	static void SetMonitorState(bool bindingInitialized, bool definitionInitialized)
	{
		// Static because performanceMonitorBinding still points here after the test: the
		// destructor clears the flags but not the pointer.
		static EntityBase definition{};
		definition._flags = definitionInitialized ? 0x4 : 0;
		performanceMonitorBinding._definition = &definition;
		performanceMonitorBinding._flags = bindingInitialized ? 0x4 : 0;
	}

	using Call = std::pair<int, const void*>;
	static inline std::vector<Call> calls;

private:
	PerformanceMonitorTable _savedTable;
	Bool _savedSwitch;
};

TEST_F(PerformanceMonitorTest, OnlyTheSwitchWithAnInitialisedMonitorReports)
{
	struct Case
	{
		bool enabled;
		bool binding;
		bool definition;
	};
	// The first case meets all three conditions and each of the others drops exactly one, so an
	// ignored condition shows up as an unexpected call.
	const Case cases[] = {{true, true, true}, {false, true, true}, {true, false, true}, {true, true, false}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << "switch " << c.enabled << " binding " << c.binding << " definition " << c.definition);
		g_excludeSpinlockTime = c.enabled;
		SetMonitorState(c.binding, c.definition);
		calls.clear();
		Spinlock lock;
		// Calling LockContended directly lets a single thread take the reporting path on a free
		// lock. The read-write lock reports even when it is free, so its ordinary calls are
		// enough.
		lock.LockContended();
		lock.Unlock();
		RWSpinlock rwLock;
		rwLock.ReadLock();
		rwLock.ReadUnlock();
		rwLock.WriteLock();
		rwLock.WriteUnlock();
		if (c.enabled && c.binding && c.definition)
		{
			const std::vector<Call> expected = {
				{9, &lock}, {11, &lock}, {10, &lock}, {9, &rwLock}, {11, &rwLock}, {10, &rwLock}, {9, &rwLock}, {11, &rwLock}, {10, &rwLock}};
			EXPECT_EQ(calls, expected);
		}
		else
		{
			EXPECT_TRUE(calls.empty());
		}
	}
}

// Unlock has to stay silent here too, although it reports a release after LockContended in the
// test above.
TEST_F(PerformanceMonitorTest, AnUncontendedSpinlockReportsNothing)
{
	g_excludeSpinlockTime = true;
	SetMonitorState(true, true);
	Spinlock lock;
	lock.Lock();
	lock.Unlock();
	ASSERT_TRUE(lock.TryLock());
	lock.Unlock();
	EXPECT_TRUE(calls.empty()) << "a word of 1 was taken without waiting";
}

TEST(SimpleRandomTest, FollowsTheCongruenceAndStaysBelowOne)
{
	SimpleRandom random;
	random.Seed(1);
	EXPECT_EQ(random.GetState(), 138138u);
	// Each expected state is (previous + 1) * 69069 modulo 2^31: from 138138 that is 9541122591 -
	// 4 * 2147483648 = 951187999. The seeded state fits the same step, as (1 + 1) * 69069 =
	// 138138.
	const struct
	{
		UInt32 state;
		Float64 value;
	} expected[] = {{951187999u, 0.4429314278797566}, {1784212384u, 0.830838635176961}, {416079085u, 0.1937519222527035}};
	for (const auto& next : expected)
	{
		EXPECT_DOUBLE_EQ(random.Next01(), next.value);
		EXPECT_EQ(random.GetState(), next.state);
	}
	// The largest 31-bit state is the worst case: its product is about 1 - 2^-30, so even this one
	// doesn't round up to 1.
	EXPECT_DOUBLE_EQ(Float64(0x7fffffff) * SimpleRandom::SCALE, 0.9999999990686774);
	EXPECT_LT(Float64(0x7fffffff) * SimpleRandom::SCALE, 1.0);
}

TEST(SpinlockUnitsTest, RegisterTheirRecordsAndKeys)
{
	for (const char* id : {"spinlock", "crashhandlerglobals", "cpuyield", "bytesvalue", "thread"})
		EXPECT_NE(testing::FindCoreUnit(id), nullptr) << id;
	for (const char* id : {"spinlock", "crashhandlerglobals"})
	{
		const TranslationUnitEntity* unit = testing::FindCoreUnit(id);
		ASSERT_NE(unit, nullptr);
		ASSERT_NE(unit->_referencesHead, nullptr) << id;
		EXPECT_STREQ(unit->_referencesHead->_id, ".configuration") << id;
	}
	struct Key
	{
		const char* name;
		Bool* variable;
		Int32 category;
		const char* help;
	};
	const Key keys[] = {{"g_excludeSpinlockTime", &g_excludeSpinlockTime, 1, "except spin locks from performance measurement time"},
		{"g_inCrashhandler", &g_inCrashhandler, 5, ""}};
	for (const Key& key : keys)
	{
		const ConfigurationVariableEntry* entry = testing::FindConfigurationEntry(key.name);
		ASSERT_NE(entry, nullptr) << key.name;
		// Comparing addresses shows that the entry refers to the variable itself and not to a
		// copy.
		EXPECT_EQ(entry->_variable, key.variable);
		EXPECT_EQ(entry->_type, CONFIGTYPE::BOOL);
		EXPECT_EQ(entry->_flags, key.category);
		EXPECT_STREQ(entry->_help, key.help);
		EXPECT_FALSE(*key.variable) << "default false";
	}
}

} // namespace
} // namespace tarvo
