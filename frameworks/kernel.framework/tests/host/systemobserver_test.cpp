/*
 * Checks how a delegate registered through System::AddMemoryObserver is moved into an entry on one
 * of three lists, run by Signal on that list and destroyed when the lists are cleared. The
 * delegate reports through the static counters of CountingDelegate, while the fixture's method
 * table counts the entry blocks and can make their allocation fail. Lists and counters outlive a
 * test, so Make zeroes the counters and the fixture's destructor clears the lists before it
 * expects no live block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "implementation/host/memorynotificationentry.h"
#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemservicehooks.h"
#include "memory/memorynotification.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"
#include "host/systemtestsupport.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

// A delegate that counts its calls and the threads they came from; its
// manager records moves and destructions.
struct CountingDelegate
{
	// The address of calls doubles as the payload, so Invoke can tell that it got the data its
	// delegate was built with.
	static inline std::atomic<Int> calls{0};
	static inline std::atomic<Int> moves{0};
	static inline std::atomic<Int> destroyed{0};
	// Not atomic: the test that reads it joins the notifying thread first.
	static inline std::thread::id lastThread;

	static void Invoke(void* data)
	{
		EXPECT_EQ(data, &calls);
		lastThread = std::this_thread::get_id();
		calls.fetch_add(1);
	}
	static UInt Manage(DelegateBase*, DelegateBase*, Int operation)
	{
		if (operation == DelegateBase::OPERATION::MOVE)
			moves.fetch_add(1);
		if (operation == DelegateBase::OPERATION::DESTROY)
			destroyed.fetch_add(1);
		return 1;
	}
	// Zeroes the counters that all these delegates share, so expected counts start from the last
	// call of Make.
	static DelegateBase Make()
	{
		calls = 0;
		moves = 0;
		destroyed = 0;
		DelegateBase delegate;
		delegate._payload[0] = &calls;
		delegate._payload[1] = reinterpret_cast<void*>(&Invoke);
		delegate._manager = &Manage;
		return delegate;
	}
};

class SystemObserverTest : public ::testing::Test
{
protected:
	~SystemObserverTest() override
	{
		// Has to come before the count, since entries still on the lists are live blocks of
		// _table.
		ClearMemoryObserverLists();
		EXPECT_EQ(_table.GetLiveBlockCount(), 0);
	}
	testkit::TestSystemMethodTable _table;
};

TEST_F(SystemObserverTest, ObserverRunsOnTheNotifyingThreadAtEveryNotification)
{
	DelegateBase delegate = CountingDelegate::Make();
	ASSERT_TRUE(System::AddMemoryObserver(0, &delegate));
	EXPECT_TRUE(delegate.IsEmpty());
	EXPECT_EQ(CountingDelegate::moves.load(), 1);
	// The entry is the core's notification record.
	ASSERT_NE(_table.GetLastLocation(), nullptr);
	EXPECT_NE(std::string(_table.GetLastLocation()->_file).find("corenotification"), std::string::npos);
	EXPECT_EQ(_table.GetLastLocation()->GetLine(), 332);

	// Signalled from a thread other than the registering one, so equal ids show that the observer
	// runs in Signal's caller. Two calls for two signals show that an entry stays registered after
	// it ran.
	std::thread::id notifier;
	std::thread([&] {
		notifier = std::this_thread::get_id();
		allocationFailed.Signal(1);
		allocationFailed.Signal(1);
	}).join();
	EXPECT_EQ(CountingDelegate::calls.load(), 2);
	EXPECT_EQ(CountingDelegate::lastThread, notifier);
	// Other lists do not run it.
	allocationFailedAgain.Signal(1);
	memoryLimitReached.Signal(1);
	EXPECT_EQ(CountingDelegate::calls.load(), 2);
}

TEST_F(SystemObserverTest, EntryIsAJobNamedWrapDelegateAsJob)
{
	DelegateBase delegate = CountingDelegate::Make();
	MemoryNotificationEntry* entry = CreateMemoryNotificationEntry(&delegate);
	ASSERT_NE(entry, nullptr);
	const MemoryJobOperations* operations = entry->_operations;
	EXPECT_STREQ(operations->name(nullptr), "WrapDelegateAsJob");
	EXPECT_EQ(operations->name(entry), nullptr);
	EXPECT_EQ(operations->run(entry), 0);
	EXPECT_EQ(CountingDelegate::calls.load(), 1);
	// This ends the delegate but not the entry's memory, so the entry can still be read and run
	// until it is released, and the release must not destroy the delegate a second time.
	operations->destroy(entry);
	EXPECT_EQ(CountingDelegate::destroyed.load(), 1);
	EXPECT_TRUE(entry->_delegate.IsEmpty());
	// A destroyed delegate is not called.
	EXPECT_EQ(operations->run(entry), 0);
	EXPECT_EQ(CountingDelegate::calls.load(), 1);
	ReleaseMemoryNotificationEntry(entry);
	EXPECT_EQ(CountingDelegate::destroyed.load(), 1);
}

TEST_F(SystemObserverTest, UnknownListIsRefusedAndTheDelegateStaysUsable)
{
	// The valid numbers are 0 to 2, so these are the nearest on either side. Zero allocations show
	// that the number is checked before an entry is made.
	for (Int list : {Int(3), Int(-1)})
	{
		DelegateBase delegate = CountingDelegate::Make();
		EXPECT_FALSE(System::AddMemoryObserver(list, &delegate));
		EXPECT_FALSE(delegate.IsEmpty());
		EXPECT_EQ(CountingDelegate::moves.load(), 0);
		EXPECT_EQ(_table.GetAllocationCount(), 0);
	}
}

TEST_F(SystemObserverTest, FailedEntryAllocationLeavesTheDelegateUntouched)
{
	DelegateBase delegate = CountingDelegate::Make();
	// The one failing allocation is the entry's. The delegate is moved only once the entry exists,
	// so after this failure the caller still has it.
	_table.FailNextAllocations(1);
	EXPECT_FALSE(System::AddMemoryObserver(1, &delegate));
	EXPECT_FALSE(delegate.IsEmpty());
	EXPECT_EQ(CountingDelegate::moves.load(), 0);
	EXPECT_EQ(allocationFailedAgain.GetObserverCount(), 0);
}

TEST_F(SystemObserverTest, ListThatCannotGrowFreesTheEntryWithItsDelegate)
{
	// Emptied first so that adding the entry needs new list storage, which FaultHeap refuses.
	// Unlike the refusals above, false here leaves the caller with an empty delegate, because it
	// was moved before the list tried to grow.
	ClearMemoryObserverLists();
	DelegateBase delegate = CountingDelegate::Make();
	{
		test::FaultHeap heap;
		test::FaultHeap::FailNext(1);
		EXPECT_FALSE(System::AddMemoryObserver(2, &delegate));
	}
	// The delegate went into the entry, and the entry is gone.
	EXPECT_TRUE(delegate.IsEmpty());
	EXPECT_EQ(CountingDelegate::moves.load(), 1);
	EXPECT_EQ(CountingDelegate::destroyed.load(), 1);
	EXPECT_EQ(_table.GetLiveBlockCount(), 0);
	EXPECT_EQ(memoryLimitReached.GetObserverCount(), 0);
	memoryLimitReached.Signal(1);
	EXPECT_EQ(CountingDelegate::calls.load(), 0);
}

TEST_F(SystemObserverTest, ClearingTheListsDestroysTheDelegatesAndFreesTheEntries)
{
	DelegateBase first = CountingDelegate::Make();
	DelegateBase second;
	second._payload[0] = &CountingDelegate::calls;
	second._payload[1] = reinterpret_cast<void*>(&CountingDelegate::Invoke);
	second._manager = &CountingDelegate::Manage;
	ASSERT_TRUE(System::AddMemoryObserver(0, &first));
	ASSERT_TRUE(System::AddMemoryObserver(2, &second));
	// One block per entry; the storage of the lists is not counted here.
	EXPECT_EQ(_table.GetLiveBlockCount(), 2);
	ClearMemoryObserverLists();
	EXPECT_EQ(CountingDelegate::destroyed.load(), 2);
	EXPECT_EQ(_table.GetLiveBlockCount(), 0);
	allocationFailed.Signal(1);
	EXPECT_EQ(CountingDelegate::calls.load(), 0);
}

TEST_F(SystemObserverTest, UnregisterModuleChainClearsTheListsOnItsFirstCallOnly)
{
	test::ServiceHookScope hooks;
	// Static, since the lambda captures nothing and could not use an ordinary local.
	static ModuleEntity* unregistered;
	unregistered = nullptr;
	systemServiceHooks.UnregisterModuleChain = [](ModuleEntity* chain) {
		unregistered = chain;
		return true;
	};
	DelegateBase first = CountingDelegate::Make();
	ASSERT_TRUE(System::AddMemoryObserver(0, &first));
	// A null chain gives false, though the hook would answer true, yet the call clears the lists.
	// It also uses up the first call, which is why the second observer survives the call with a
	// real chain.
	EXPECT_FALSE(System::UnregisterModuleChain(nullptr));
	EXPECT_EQ(unregistered, nullptr);
	EXPECT_EQ(allocationFailed.GetObserverCount(), 0);

	DelegateBase second = CountingDelegate::Make();
	ASSERT_TRUE(System::AddMemoryObserver(0, &second));
	ModuleEntity chain{};
	EXPECT_TRUE(System::UnregisterModuleChain(&chain));
	EXPECT_EQ(unregistered, &chain);
	EXPECT_EQ(allocationFailed.GetObserverCount(), 1);
}

// The threshold is compared with the use before an allocation plus its size.
TEST_F(SystemObserverTest, ThresholdNotifiesListTwoOnceTheUseReachesIt)
{
	DelegateBase delegate = CountingDelegate::Make();
	ASSERT_TRUE(System::AddMemoryObserver(2, &delegate));
	SystemAllocator& allocator = GetStaticSystemAllocator();
	struct Case
	{
		Int above;
		Int expectedCalls;
	};
	// With 5000 bytes in use, the first case sets 5101, which 5000 + 100 does not reach, so
	// nothing is called; the second sets 5100, which is reached exactly and gives one call.
	for (const Case& c : {Case{1, 0}, Case{0, 1}})
	{
		CountingDelegate::calls = 0;
		const Int size = 100;
		const UInt used = memoryCounter.used.load();
		MemoryCounter* counters = System::SetMemoryThreshold(Int(used) + size + c.above);
		EXPECT_EQ(counters, &memoryCounter);
		void* block = allocator.Alloc(size, false, nullptr);
		EXPECT_EQ(CountingDelegate::calls.load(), c.expectedCalls);
		allocator.Free(block);
	}
	CountingDelegate::calls = 0;
	// Zero turns the check off instead of being reached by every allocation. It also leaves no
	// threshold behind for later tests.
	System::SetMemoryThreshold(0);
	void* block = allocator.Alloc(1 << 20, false, nullptr);
	EXPECT_EQ(CountingDelegate::calls.load(), 0);
	allocator.Free(block);
}

} // namespace
} // namespace tarvo
