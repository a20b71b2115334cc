/*
 * Exercises the set-up made by InitMemoryGlobals(false, false): a global slot allocator for the
 * main thread, an own allocator for each framework thread and one shared by foreign threads. The
 * memory is started once for the suite and stays up, so tests share its globals and mostly compare
 * against values read at their start. Service hooks are replaced by lambdas that capture nothing,
 * which is why the data they need sits in statics or globals. The test that stops the timers
 * clears tickTimer, so the one that inspects the timer has to run before it.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>

#include "memory/memoryglobals.h"
#include "memory/nullallocator.h"
#include "memory/slotallocator.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"
#include "tarvo/countedblock.h"
#include "tarvo/testkit/memoryhookinstaller.h"
#include "thread/coretimer.h"
#include "thread/epoch.h"

namespace tarvo::test
{
namespace
{

struct TimerStart
{
	CoreTimerHandle* record = nullptr;
	Float64 start = 0;
	Float64 interval = 0;
	Float64 leeway = 0;
};

// Filled by the hook during the suite's set-up and read later by the timer test, so it has to
// outlive both.
TimerStart timerStart;

class MemoryModelRelease : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		if (IsMemoryStarted())
			return;
		HookScope scope;
		// The hook must be in place before InitMemoryGlobals, which starts the timer during its
		// own run. It only notes the arguments and reports success, so no real timer ticks during
		// the tests.
		memoryServiceHooks.StartCoreTimer = [](CoreTimerHandle* record, void (*)(CoreTimerHandle*), Float64 interval, Float64 start,
												   Float64 leeway) {
			// The hook receives the interval ahead of the start time, while the struct holds the
			// start first.
			timerStart = {record, start, interval, leeway};
			return true;
		};
		ASSERT_TRUE(InitMemoryGlobals(false, false));
	}

	testkit::MemoryHookInstaller installer;
	// Members are destroyed in reverse order, so scope ends before installer does.
	HookScope scope;
};

// Follows the first header word to the container, then reads the list that container belongs to
// now. The word is taken as a container pointer without a check, so pass only blocks from a slot
// allocator.
SlotContainerList* ContainerOfList(const void* block)
{
	return reinterpret_cast<SlotContainer*>(SlotHeader::Of(block)->Word(0))->list.load();
}

// Destroys a thread's allocator record made by the memory set-up.
void DestroyRecord(ThreadAllocator* allocator)
{
	// The record's memory belongs to the static system allocator, so it is destroyed in place and
	// then given back there; a plain delete would go to a different heap.
	allocator->~ThreadAllocator();
	GetStaticSystemAllocator().Free(allocator);
}

TEST_F(MemoryModelRelease, TheSetUpStartsTheTickTimer)
{
	EXPECT_EQ(timerStart.record, memoryGlobals.tickTimer);
	ASSERT_NE(memoryGlobals.tickTimer, nullptr);
	// The replaced hook wrote nothing into the record, so entry and id still hold what the set-up
	// gave them.
	EXPECT_EQ(memoryGlobals.tickTimer->entry.load(), nullptr);
	EXPECT_EQ(memoryGlobals.tickTimer->id.load(), -1);
	EXPECT_EQ(timerStart.start, 1.0);
	EXPECT_EQ(timerStart.interval, 1.0);
	EXPECT_EQ(timerStart.leeway, 1.0);
	EXPECT_EQ(GetConservativeLimit(), ComputeConservativeLimit(memoryGlobals.physicalMemory));
}

TEST_F(MemoryModelRelease, TheMainThreadUsesTheGlobalSlotAllocator)
{
	EXPECT_EQ(GetGlobalAllocator(), &GetGlobalSlotAllocator());
	EXPECT_EQ(CurrentThreadAllocator(), &GetGlobalSlotAllocator());
	EXPECT_EQ(pthread_getspecific(memoryGlobals.allocatorKey), &GetGlobalSlotAllocator());
	EXPECT_EQ(GetGlobalSlotAllocator().GetOwnerThread(), CurrentThreadId());
}

TEST_F(MemoryModelRelease, FrameworkThreadsGetTheirOwnBoundAllocator)
{
	memoryServiceHooks.IsForeignThread = [] { return false; };
	ThreadAllocator* first = nullptr;
	ThreadAllocator* second = nullptr;
	UInt owner = 0;
	UInt thread = 0;
	std::thread([&] {
		first = CurrentThreadAllocator();
		// The second call has to find the record bound by the first one instead of making another.
		second = CurrentThreadAllocator();
		owner = first->GetOwnerThread();
		thread = CurrentThreadId();
	}).join();
	EXPECT_NE(first, &GetGlobalSlotAllocator());
	EXPECT_NE(first, memoryGlobals.sharedThreadAllocator.load());
	EXPECT_EQ(first, second);
	EXPECT_EQ(owner, thread);
	// The thread never called ReleaseThreadAllocator, so the record was not retired and is left to
	// the test.
	DestroyRecord(first);
}

TEST_F(MemoryModelRelease, ForeignThreadsStartingAtOnceShareOneAllocator)
{
	// Taking the shared allocator away forces both threads to make one; the exchange at the end
	// puts it back and yields the new record for destruction.
	ThreadAllocator* previous = memoryGlobals.sharedThreadAllocator.exchange(nullptr);
	static std::barrier<> bothAsked(2);
	memoryServiceHooks.IsForeignThread = [] {
		// Neither thread gets its answer until both have asked, so both are past the question
		// before a shared allocator exists. Each thread must ask exactly once here: an extra call
		// by one of them would wait for a partner that never comes.
		bothAsked.arrive_and_wait();
		return true;
	};
	const UInt start = memoryCounter.used.load();
	ThreadAllocator* allocators[2] = {};
	std::thread first([&] { allocators[0] = GetThreadAllocator(); });
	std::thread second([&] { allocators[1] = GetThreadAllocator(); });
	first.join();
	second.join();
	EXPECT_EQ(allocators[0], allocators[1]);
	EXPECT_EQ(allocators[0], memoryGlobals.sharedThreadAllocator.load());
	// An owner of 0 marks an allocator bound to no single thread.
	EXPECT_EQ(allocators[0]->GetOwnerThread(), 0u);
	EXPECT_EQ(memoryCounter.used.load() - start, sizeof(SlotAllocator)) << "the loser's record is gone";
	DestroyRecord(memoryGlobals.sharedThreadAllocator.exchange(previous));
}

TEST_F(MemoryModelRelease, ConservativeLimit)
{
	struct Row
	{
		UInt physical;
		Int limit;
	};
	constexpr UInt GiB = UInt(1) << 30;
	// Up to 8 GiB the limit is half of the memory, while the 16 GiB row leaves 4 GiB free and
	// gives 12. At 8 GiB both ways give 4 GiB, so the limit does not jump there.
	const Row rows[] = {{4 * GiB, Int(2 * GiB)}, {8 * GiB, Int(4 * GiB)}, {16 * GiB, Int(12 * GiB)}, {GiB, Int(GiB / 2)},
		{8 * GiB - 2, Int(4 * GiB - 1)}};
	for (const Row& row : rows)
		EXPECT_EQ(ComputeConservativeLimit(row.physical), row.limit) << row.physical;
	memoryServiceHooks.QueryPhysicalMemory = [](UInt*) { return false; };
	UInt physical = 0;
	Capture([&] { physical = GetPhysicalMemorySize(); });
	// When the size cannot be queried, the limit is 512 MiB, the same as in the 1 GiB row.
	EXPECT_EQ(ComputeConservativeLimit(physical), Int(512) << 20);
}

TEST_F(MemoryModelRelease, TheNullAllocatorScope)
{
	ThreadAllocator* before = CurrentThreadAllocator();
	EXPECT_FALSE(InNullAllocatorScope());
	ASSERT_TRUE(EnterNullAllocatorScope());
	EXPECT_TRUE(InNullAllocatorScope());
	// Any non-null value will do: the null expected below must come from the call.
	void* block = reinterpret_cast<void*>(1);
	EXPECT_EQ(Capture([&] { block = systemMethodTable.Alloc(10, TARVO_SOURCE_LOCATION); }), "");
	EXPECT_EQ(block, nullptr);
	EXPECT_EQ(Capture([&] { block = systemMethodTable.Realloc(nullptr, 10, TARVO_SOURCE_LOCATION); }), "");
	EXPECT_EQ(block, nullptr);
	// Entering does not nest: the second attempt is refused and leaves the scope in force, so one
	// leave is enough.
	EXPECT_FALSE(EnterNullAllocatorScope());
	EXPECT_TRUE(InNullAllocatorScope());
	// All three start as true, so each false below proves that the other thread stored its answer.
	Bool leftElsewhere = true;
	Bool enteredElsewhere = true;
	Bool inScopeElsewhere = true;
	std::thread([&] {
		inScopeElsewhere = InNullAllocatorScope();
		enteredElsewhere = EnterNullAllocatorScope();
		leftElsewhere = LeaveNullAllocatorScope();
	}).join();
	EXPECT_FALSE(inScopeElsewhere);
	EXPECT_FALSE(enteredElsewhere);
	EXPECT_FALSE(leftElsewhere) << "only the entering thread leaves";
	EXPECT_TRUE(InNullAllocatorScope());
	EXPECT_TRUE(LeaveNullAllocatorScope());
	EXPECT_FALSE(InNullAllocatorScope());
	EXPECT_FALSE(LeaveNullAllocatorScope());
	EXPECT_EQ(CurrentThreadAllocator(), before);
	block = systemMethodTable.Alloc(10, TARVO_SOURCE_LOCATION);
	EXPECT_NE(block, nullptr);
	systemMethodTable.Free(block);
	// The memory query enters and leaves the same scope.
	EXPECT_EQ(systemMethodTable.QueryMemory(3, nullptr, nullptr), 1);
	EXPECT_TRUE(InNullAllocatorScope());
	// Query 3 enters and query 4 leaves; each returns 1 when it changed the state and 0 when there
	// was nothing to change.
	EXPECT_EQ(systemMethodTable.QueryMemory(3, nullptr, nullptr), 0);
	EXPECT_EQ(systemMethodTable.QueryMemory(4, nullptr, nullptr), 1);
	EXPECT_FALSE(InNullAllocatorScope());
	EXPECT_EQ(systemMethodTable.QueryMemory(4, nullptr, nullptr), 0);
}

TEST_F(MemoryModelRelease, FrontEndBlocksCarryAnEmptyCountedHeader)
{
	// The large block goes back to the system when it is freed.
	LargeBlockCacheOff cacheOff;
	void* block = systemMethodTable.Alloc(40, TARVO_SOURCE_LOCATION);
	ASSERT_NE(block, nullptr);
	const CountedBlockHeader* header = CountedBlockHeader::Of(block);
	EXPECT_EQ(header->_countWord, 0u);
	EXPECT_EQ(header->_allocatorWord & 1, 0u);
	// The 40 bytes asked for are rounded up to what the slot can hold, whereas a large block
	// reports its exact size.
	EXPECT_EQ(systemMethodTable.GetBlockSize(block), 48);
	void* large = systemMethodTable.AllocClear(100000, TARVO_SOURCE_LOCATION);
	EXPECT_EQ(CountedBlockHeader::Of(large)->_countWord, 0u);
	EXPECT_EQ(CountedBlockHeader::Of(large)->_allocatorWord, 0u);
	const UInt start = memoryCounter.used.load();
	std::thread([&] {
		systemMethodTable.Free(block);
		systemMethodTable.Free(large);
	}).join();
	// Both blocks were counted before start was read. Only the large one goes back to the system;
	// the freed slot stays in its container, whose memory remains counted.
	EXPECT_EQ(start - memoryCounter.used.load(), 100000u);
}

TEST_F(MemoryModelRelease, MemoryObserversAndLimitThroughTheSystemTable)
{
	// Each large allocation below is a fresh system block.
	LargeBlockCacheOff cacheOff;
	// A book-keeper container exists already: the large block below is one system block.
	systemMethodTable.Free(systemMethodTable.Alloc(70000, TARVO_SOURCE_LOCATION));
	EventLog log;
	RecordingObserver observer(log, "limit");
	EXPECT_TRUE(systemMethodTable.AddMemoryObserver(2, &observer));
	EXPECT_FALSE(systemMethodTable.AddMemoryObserver(5, &observer));
	// With a limit of one byte, the next system block is bound to pass it, and exactly one notice
	// is expected for it.
	MemoryCounter* counter = systemMethodTable.SetMemoryThreshold(1);
	EXPECT_EQ(counter, &memoryCounter);
	EXPECT_EQ(counter->limit.load(), 1u);
	void* block = systemMethodTable.Alloc(70000, TARVO_SOURCE_LOCATION);
	EXPECT_EQ(log.Take(), std::vector<std::string>{"limit(1)"});
	systemMethodTable.SetMemoryThreshold(0);
	systemMethodTable.Free(block);
	// The end of the object model empties the lists once.
	systemMethodTable.UnregisterModuleChain(nullptr);
	EXPECT_EQ(memoryLimitReached.GetObserverCount(), 0);
	EXPECT_TRUE(AddMemoryObserver(2, &observer));
	systemMethodTable.UnregisterModuleChain(nullptr);
	// The second call no longer empties the lists, so the observer added in between survives. It
	// lives on this stack frame, hence the explicit clearing before the test returns.
	EXPECT_EQ(memoryLimitReached.GetObserverCount(), 1);
	ClearMemoryObserverLists();
}

TEST_F(MemoryModelRelease, UsageSumsEveryAllocatorOnce)
{
	static SlotAllocator* other = nullptr;
	SlotAllocator otherAllocator(true, false, nullptr);
	other = &otherAllocator;
	void* block = otherAllocator.Alloc(5000, false, nullptr);
	// The global slot allocator is reported here and again by the enumeration below, yet the
	// expected sums contain it once.
	memoryServiceHooks.GetMainThreadAllocator = [] { return static_cast<ThreadAllocator*>(&GetGlobalSlotAllocator()); };
	memoryServiceHooks.ForEachThreadAllocator = [](Bool (*callback)(void*, ThreadAllocator*), void* userData) {
		// The trailing null entry stands for a thread without an allocator; the callback has to
		// cope with it.
		for (ThreadAllocator* allocator : {static_cast<ThreadAllocator*>(&GetGlobalSlotAllocator()), static_cast<ThreadAllocator*>(other),
				 static_cast<ThreadAllocator*>(nullptr)})
			if (!callback(userData, allocator))
				return;
	};
	memoryServiceHooks.GetCustomAllocatorTotals = [](Int32) { return MemoryStatistics{7, 11}; };
	const MemoryStatistics own = GetGlobalSlotAllocator().GetStatistics(0);
	const MemoryStatistics others = otherAllocator.GetStatistics(0);
	UInt reserved = 0;
	EXPECT_EQ(GetMemoryUsage(0, &reserved), UInt(own.used + others.used + 7));
	EXPECT_EQ(reserved, UInt(own.reserved + others.reserved + 11));
	otherAllocator.Free(block);
}

TEST_F(MemoryModelRelease, MemoryQueries)
{
	Int reserved = -1;
	Int available = -1;
	// An unsuccessful query type returns 0 and leaves reserved alone, but available is still
	// filled in, as checked further down.
	EXPECT_EQ(QueryMemory(-1, &reserved, &available), 0);
	EXPECT_EQ(reserved, -1);
	const AvailableMemory memory = GetAvailableMemory();
	// Bytes used since the start are added to the zone bytes found at the start. With 1000
	// physical, 300 counted, 150 in zones and a counter of 100 at the start, that is 1000 - 350 =
	// 650. A negative result stays in difference but becomes 0 in available.
	const Int d = Int(memoryGlobals.physicalMemory) -
		Int(memoryCounter.used.load() + memoryGlobals.zoneBytesAtStart - memoryGlobals.counterAtStart);
	EXPECT_EQ(memory.difference, d);
	EXPECT_EQ(memory.available, d > 0 ? d : 0);
	EXPECT_EQ(available, memory.available);
	Int usage = 0;
	EXPECT_EQ(Capture([&] { usage = QueryMemory(0, &reserved, &available); }), "");
	EXPECT_EQ(UInt(usage), GetMemoryUsage(0, nullptr));
	EXPECT_EQ(Capture([&] { QueryMemory(17, &reserved, &available); }), "");
	const std::string printed = Capture([&] { QueryMemory(1, &reserved, &available); });
	// Searching backwards from position 0 can only match at the very beginning, so this is a
	// prefix test.
	EXPECT_EQ(printed.rfind("===============\nDump memory statistic: conservative memory handling limit is at ", 0), 0u) << printed;
	EXPECT_NE(printed.find("\nTotal: "), std::string::npos);
	EXPECT_EQ(Capture([&] { QueryMemory(2, nullptr, nullptr); }), "");
}

TEST_F(MemoryModelRelease, TheMemoryTick)
{
	static EventLog* events = nullptr;
	EventLog log;
	events = &log;
	memoryServiceHooks.UpdateThreadContextList = [] { events->Add("contexts"); };
	memoryServiceHooks.TrimAllocatorCaches = [](Int amount) { events->Add("trim(" + std::to_string(amount) + ")"); };
	memoryServiceHooks.GetProcessorCount = [] { return Int(3); };
	memoryServiceHooks.PrintJobStatistics = [] { events->Add("jobs"); };
	const Int ticks = GetEpoch();
	MemoryTick();
	EXPECT_EQ(GetEpoch(), ticks + 1);
	// With three processors reported, the trim amount comes to 12; the thread contexts are updated
	// before the trim.
	EXPECT_EQ(log.Take(), (std::vector<std::string>{"contexts", "trim(12)"}));

	g_memoryDumpUsage = true;
	const std::string first = Capture([] { MemoryTick(); });
	EXPECT_EQ(first.rfind("Total: ", 0), 0u) << first;
	EXPECT_NE(first.find(" MB Requested: "), std::string::npos);
	EXPECT_NE(first.find(" MB Free Slots: "), std::string::npos);
	EXPECT_NE(first.find(" MB Large Block Cache 0.000 MB\n"), std::string::npos);
	EXPECT_EQ(Capture([] { MemoryTick(); }), "") << "nothing changed";
	// Three MiB are enough to change the printed figures, so the tick that was silent a moment ago
	// prints again.
	void* block = systemMethodTable.Alloc(3 << 20, TARVO_SOURCE_LOCATION);
	EXPECT_NE(Capture([] { MemoryTick(); }), "");
	systemMethodTable.Free(block);
	g_memoryDumpUsage = false;
	// Drops the events of the three ticks above, so that the next check sees a single tick.
	log.Take();

	g_queueDump = true;
	MemoryTick();
	g_queueDump = false;
	EXPECT_EQ(log.Take(), (std::vector<std::string>{"contexts", "trim(12)", "jobs"}));
}

TEST_F(MemoryModelRelease, AnEndingThreadHandsItsBlocksToTheGlobalAllocator)
{
	memoryServiceHooks.IsForeignThread = [] { return false; };
	std::vector<char*> blocks;
	ThreadAllocator* allocator = nullptr;
	// Earlier tests may have retired allocators already, so the new entry is looked up relative to
	// this count.
	const Int retired = memoryGlobals.retiredCount;
	std::thread([&] {
		allocator = CurrentThreadAllocator();
		for (int i = 0; i < 10; ++i)
		{
			// Sizes run from 100 to 2800 bytes, which spreads the blocks over several size
			// classes.
			auto* block = static_cast<char*>(systemMethodTable.Alloc(100 + i * 300, TARVO_SOURCE_LOCATION));
			snprintf(block, 100, "block %d", i);
			blocks.push_back(block);
		}
		// Freeing the 2800-byte block here gives the ending allocator a free slot to hand over
		// along with the live blocks.
		systemMethodTable.Free(blocks.back());
		blocks.pop_back();
		ReleaseThreadAllocator(allocator);
	}).join();
	EXPECT_EQ(memoryGlobals.retiredCount, retired + 1);
	EXPECT_EQ(memoryGlobals.retiredAllocators[retired], allocator);
	// Empty lists show that the containers were moved out of the retired allocator, not merely
	// shared with the global one.
	for (Int i = 0; i < SizeClassTable::LIST_COUNT; ++i)
		EXPECT_EQ(static_cast<SlotAllocator*>(allocator)->GetList(i).containerCount.load(), 0);
	for (size_t i = 0; i < blocks.size(); ++i)
		EXPECT_EQ(std::string(blocks[i]), "block " + std::to_string(i));
	// The global allocator now owns their containers and reuses their free slots.
	EXPECT_EQ(ContainerOfList(blocks[0]), &GetGlobalSlotAllocator().GetList(SizeClassOf(100)));
	// Of the nine blocks left, the five at even indices are freed by a foreign caller and the four
	// at odd ones by the new owner, so moved containers take both kinds of free.
	std::thread([&] {
		for (size_t i = 0; i < blocks.size(); i += 2)
			systemMethodTable.Free(blocks[i]);
	}).join();
	for (size_t i = 1; i < blocks.size(); i += 2)
		systemMethodTable.Free(blocks[i]);
}

TEST_F(MemoryModelRelease, ReleasingTheMainThreadsAllocatorStopsTheTimers)
{
	static EventLog* events = nullptr;
	EventLog log;
	events = &log;
	// The comparison happens during the call, so tickTimer must still be set when the timer is
	// stopped and may be cleared only afterwards.
	memoryServiceHooks.StopCoreTimer = [](CoreTimerHandle* record) { events->Add(record == memoryGlobals.tickTimer ? "stop tick" : "stop other"); };
	memoryServiceHooks.StopAllCoreTimers = [] { events->Add("stop all"); };
	// Only a null allocator on the main thread stops the timers. Null from another thread does
	// nothing, and neither does passing the global allocator itself.
	std::thread([] { ReleaseThreadAllocator(nullptr); }).join();
	EXPECT_TRUE(log.Take().empty());
	ReleaseThreadAllocator(&GetGlobalSlotAllocator());
	EXPECT_TRUE(log.Take().empty());
	ReleaseThreadAllocator(nullptr);
	EXPECT_EQ(log.Take(), (std::vector<std::string>{"stop tick", "stop all"}));
	EXPECT_EQ(memoryGlobals.tickTimer, nullptr);
}

} // namespace
} // namespace tarvo::test
