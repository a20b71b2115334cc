// The large-block cache: which cached block a request takes, the full cache,
// ageing by the epoch, the switch, the slot allocator's use of it, where its
// requests wait, and the retry protocol's use of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "memory/cachetestsupport.h"
#include "memory/largeblockcache.h"
#include "memory/memorytestsupport.h"
#include "memory/slotallocator.h"
#include "memory/systemallocator.h"
#include "tarvo/configuration.h"
#include "thread/epoch.h"

namespace tarvo::test
{
namespace
{

// The regions the C heap frees, in order.
std::vector<void*> freedRegions;

// Passes the region on through defaultSystemHeap, because systemHeap.Free is this very function
// while a LargeBlockCacheTest runs.
void RecordingFree(void* region)
{
	freedRegions.push_back(region);
	defaultSystemHeap.Free(region);
}

class LargeBlockCacheTest : public ::testing::Test
{
protected:
	// The cache member is constructed before this body runs, so regions freed while it sets up are
	// not in the list the test starts with.
	LargeBlockCacheTest()
	{
		freedRegions.clear();
		systemHeap.Free = &RecordingFree;
	}

	// What the next steps free.
	static std::vector<void*> TakeFreed()
	{
		// Hands over the regions freed since the last call and leaves the list empty. Tests call
		// it once to discard earlier frees and again after the step they check.
		std::vector<void*> freed;
		freed.swap(freedRegions);
		return freed;
	}

	FreshCache cache;
};

struct ReuseCase
{
	Int request;
	// Index of the cached block it takes, -1 for none.
	int taken;
};

TEST_F(LargeBlockCacheTest, ARequestTakesTheSmallestCachedBlockOfAtMostTwiceItsSize)
{
	const Int sizes[] = {100000, 150000, 300000, 150000};
	// A request of 40000 takes nothing, as even 100000 is more than 80000. 50000 takes block 0,
	// exactly twice its size. 100001 is too big for block 0, and of the two 150000 blocks the
	// later one, 3, is taken. 160000 takes 300000, within 320000; 400000 finds nothing large
	// enough.
	const ReuseCase cases[] = {{40000, -1}, {50000, 0}, {100001, 3}, {160000, 2}, {400000, -1}};
	for (const ReuseCase& c : cases)
	{
		SCOPED_TRACE(c.request);
		void* blocks[4];
		for (int i = 0; i < 4; ++i)
		{
			blocks[i] = NewSystemBlock(sizes[i]);
			CacheLargeBlock(blocks[i]);
		}
		ASSERT_EQ(CachedLargeBlockBytes(), 700000u);
		void* taken = TakeCachedBlock(c.request);
		EXPECT_EQ(taken, c.taken < 0 ? nullptr : blocks[c.taken]);
		// The count drops by the block's own size, not by the request: 50000 takes 100000 bytes
		// and leaves 600000.
		EXPECT_EQ(CachedLargeBlockBytes(), UInt(700000 - (c.taken < 0 ? 0 : sizes[c.taken])));
		// The others stay in their order: the trim frees them last to first.
		std::vector<void*> rest;
		for (int i = 3; i >= 0; --i)
			if (i != c.taken)
				rest.push_back(RegionOf(blocks[i]));
		TakeFreed();
		TrimLargeBlockCache(true);
		EXPECT_EQ(TakeFreed(), rest);
		GetStaticSystemAllocator().Free(taken);
	}
}

TEST_F(LargeBlockCacheTest, ASlotAllocatorsFreedLargeBlockComesBackForTheNextLargeRequest)
{
	SlotAllocator allocator(true, false, nullptr);
	// The first pass leaves its block in the cache, and the second pass's Alloc(100000) must take
	// that one: with a new block the count below would be 200000.
	for (Bool clear : {false, true})
	{
		SCOPED_TRACE(clear);
		auto* block = static_cast<char*>(allocator.Alloc(100000, false, nullptr));
		memset(block, 'x', 100000);
		allocator.Free(block);
		// The header can still be read after Free because the block went to the cache and not to
		// the heap. Its link is zero while it is cached.
		EXPECT_EQ(SystemBlockHeader::Of(block)->bookKeeperLink, 0u);
		EXPECT_EQ(CachedLargeBlockBytes(), 100000u);

		auto* again = static_cast<char*>(allocator.Alloc(90000, clear, nullptr));
		EXPECT_EQ(again, block);
		EXPECT_EQ(CachedLargeBlockBytes(), 0u);
		EXPECT_EQ(allocator.GetBlockSize(again), 100000) << "the cached block's own size";
		// The two point at each other: the header's link holds the address of a cell, and that
		// cell holds the address of the link field. A block from the cache needs this pair set up
		// anew, since Free cleared the link.
		const auto* keeper = reinterpret_cast<const UInt*>(SystemBlockHeader::Of(again)->bookKeeperLink);
		ASSERT_NE(keeper, nullptr);
		EXPECT_EQ(*keeper, reinterpret_cast<UInt>(&SystemBlockHeader::Of(again)->bookKeeperLink));
		const std::vector<char> expected(90000, clear ? 0 : 'x');
		EXPECT_EQ(memcmp(again, expected.data(), expected.size()), 0);
		allocator.Free(again);
	}
}

TEST_F(LargeBlockCacheTest, AFullCacheFreesTheNextBlockAtOnce)
{
	const UInt start = Used();
	for (int i = 0; i < 256; ++i)
		CacheLargeBlock(NewSystemBlock(70000));
	EXPECT_EQ(CachedLargeBlockBytes(), 256u * 70000u);
	EXPECT_EQ(Used(), start + 256u * 70000u);
	void* extra = NewSystemBlock(80000);
	void* region = RegionOf(extra);
	TakeFreed();
	CacheLargeBlock(extra);
	// The full cache evicts nothing to make room: the incoming block is the one freed, even though
	// it is larger than those kept.
	EXPECT_EQ(TakeFreed(), std::vector<void*>{region});
	EXPECT_EQ(CachedLargeBlockBytes(), 256u * 70000u);
	EXPECT_EQ(Used(), start + 256u * 70000u);
}

TEST_F(LargeBlockCacheTest, BlocksAgeByTheEpochAndOldOnesGoLastFirst)
{
	void* regions[3];
	// Blocks 0 and 1 are stamped with epoch 10 and block 2 with 11. A drop-old trim frees ages
	// above 2: at 12 the ages are 2, 2, 1 and nothing goes; at 13 they are 3, 3, 2 and blocks 1
	// and 0 go; at 14 block 2 has reached 3.
	epochCounter.store(10);
	for (int i = 0; i < 3; ++i)
	{
		if (i == 2)
			epochCounter.store(11);
		void* block = NewSystemBlock(70000);
		regions[i] = RegionOf(block);
		CacheLargeBlock(block);
	}
	TakeFreed();

	epochCounter.store(12);
	TrimLargeBlockCache(false);
	EXPECT_EQ(TakeFreed(), std::vector<void*>{});
	epochCounter.store(13);
	TrimLargeBlockCache(false);
	EXPECT_EQ(TakeFreed(), (std::vector<void*>{regions[1], regions[0]}));
	EXPECT_EQ(CachedLargeBlockBytes(), 70000u);
	epochCounter.store(14);
	TrimLargeBlockCache(false);
	EXPECT_EQ(TakeFreed(), std::vector<void*>{regions[2]});
	EXPECT_EQ(CachedLargeBlockBytes(), 0u);
}

TEST_F(LargeBlockCacheTest, SwitchedOffLargeBlocksGoStraightBackAndTheTrimOfAllStillEmptiesIt)
{
	void* kept = NewSystemBlock(100000);
	void* keptRegion = RegionOf(kept);
	CacheLargeBlock(kept);
	SwitchOffLargeBlockCache();
	EXPECT_FALSE(g_memoryLargeBlockCache);
	// The block cached earlier is still held, as the later trim shows, but while the switch is off
	// neither a take nor the byte count reveals it.
	EXPECT_EQ(TakeCachedBlock(100000), nullptr);
	EXPECT_EQ(CachedLargeBlockBytes(), 0u);

	const UInt used = Used();
	void* late = NewSystemBlock(80000);
	CacheLargeBlock(late);
	EXPECT_EQ(Used(), used);
	TakeFreed();
	TrimLargeBlockCache(true);
	EXPECT_EQ(TakeFreed(), std::vector<void*>{keptRegion});
	EXPECT_EQ(Used(), used - 100000);
}

TEST(LargeBlockCacheKey, IsDeclaredOnByDefault)
{
	bool found = false;
	for (Int i = 0; i < configurationTable.GetCount(); ++i)
	{
		const ConfigurationVariableEntry& entry = configurationTable.GetEntry(i);
		if (strcmp(entry._name, "g_memoryLargeBlockCache") != 0)
			continue;
		found = true;
		EXPECT_EQ(entry._type, CONFIGTYPE::BOOL);
		EXPECT_EQ(entry._variable, &g_memoryLargeBlockCache);
		EXPECT_STREQ(entry._help, "Caches repeatedly used large memory blocks.");
	}
	EXPECT_TRUE(found);
	EXPECT_TRUE(g_memoryLargeBlockCache) << "on from static initialisation";
}

TEST_F(LargeBlockCacheTest, OnlyTheGlobalSlotAllocatorsReleaseDropsOldBlocks)
{
	epochCounter.store(10);
	CacheLargeBlock(NewSystemBlock(70000));
	// The block was cached at epoch 10, so at 13 its age is 3 and it is due to go; the thread
	// allocator's release still leaves it.
	epochCounter.store(13);
	SlotAllocator thread(true, false, &GetGlobalSlotAllocator());
	EXPECT_TRUE(thread.ReleaseCaches());
	EXPECT_EQ(CachedLargeBlockBytes(), 70000u);
	EXPECT_TRUE(GetGlobalSlotAllocator().ReleaseCaches());
	EXPECT_EQ(CachedLargeBlockBytes(), 0u);
}

TEST_F(LargeBlockCacheTest, AnAllocationTheHeapRefusesEmptiesTheCacheBeforeItsFirstRetry)
{
	StartMemoryWithoutTick();
	constexpr Int MEBIBYTE = 1 << 20;
	for (int i = 0; i < 4; ++i)
		CacheLargeBlock(NewSystemBlock(MEBIBYTE));
	FaultHeap heap;
	// The heap has room for the request only once the cached blocks are gone;
	// dropping blocks older than two ticks frees none of them.
	FaultHeap::FailAbove(Used() - 2 * MEBIBYTE);
	// With U bytes used, the limit is U - 2 MiB. The first try would reach U + 1.5 MiB and fails.
	// Without the four cached blocks it reaches U - 2.5 MiB and fits, while dropping three would
	// leave it at U - 1.5 MiB, still too much.
	void* block = GetStaticSystemAllocator().Alloc(MEBIBYTE * 3 / 2, false, nullptr);
	EXPECT_NE(block, nullptr);
	EXPECT_EQ(FaultHeap::GetCalls(), 2) << "the first retry succeeds";
	FaultHeap::FailAbove(0);
	EXPECT_EQ(CachedLargeBlockBytes(), 0u);
	GetStaticSystemAllocator().Free(block);
}

// Nothing stays cached when the process ends.
void CacheABlockAndExit()
{
	SwitchLargeBlockCache(true);
	void* block = NewSystemBlock(70000);
	// Static, because a lambda without captures has to convert to the plain function pointer in
	// systemHeap.Free. The hook is set after the block is cached, so it sees the frees that come
	// with the exit.
	static void* region = RegionOf(block);
	CacheLargeBlock(block);
	systemHeap.Free = [](void* freed) {
		if (freed == region)
			fputs("cached block freed\n", stderr);
		defaultSystemHeap.Free(freed);
	};
	// exit runs the static destructors and exit handlers, where the cached block has to be freed;
	// _exit would skip them.
	exit(0);
}

TEST(LargeBlockCacheExit, FreesEveryCachedBlock)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(CacheABlockAndExit(), ::testing::ExitedWithCode(0), "cached block freed\n$");
}

// Where the cache's fire-and-forget requests wait while another thread holds its lock.
class CacheRequestSlotTest : public LargeBlockCacheTest
{
protected:
	ThreadRecords records;
};

TEST_F(CacheRequestSlotTest, AFreeSlotOfTheThreadsRecordTakesTheRequestAndTheHolderRunsIt)
{
	CoreThread* record = ThreadRecords::NewRecord();
	SetCurrentCoreThread(record);
	void* block = NewSystemBlock(100000);
	{
		CacheLockHolder holder;
		CacheLargeBlock(block);
		TrimLargeBlockCache(false);
		// Both returned at once, queued in the first two slots.
		const RequestSlot& add = record->requests[0];
		EXPECT_FALSE(add.IsFree());
		EXPECT_EQ(add.values[0], reinterpret_cast<UInt>(block));
		EXPECT_FALSE(record->requests[1].IsFree());
		EXPECT_TRUE(record->requests[2].IsFree());
		holder.Release();
	}
	// No cache call came after the two queued ones, so it was the holder's release that ran them
	// and emptied the slots.
	for (const RequestSlot& slot : record->requests)
		EXPECT_TRUE(slot.IsFree());
	EXPECT_EQ(TakeCachedBlock(100000), block);
	// The record stops being the current one before it is released, so this thread cannot queue a
	// request in a record that is gone.
	SetCurrentCoreThread(nullptr);
	ReleaseCoreThread(record);
	GetStaticSystemAllocator().Free(block);
}

TEST_F(CacheRequestSlotTest, AFreeQueuedBeforeTheSwitchOffIsNotKeptAfterIt)
{
	CoreThread* record = ThreadRecords::NewRecord();
	SetCurrentCoreThread(record);
	void* block = NewSystemBlock(100000);
	void* region = RegionOf(block);
	{
		CacheLockHolder holder;
		CacheLargeBlock(block);
		ASSERT_FALSE(record->requests[0].IsFree());
		// The memory end switches the cache off and empties it meanwhile.
		SwitchOffLargeBlockCache();
		TakeFreed();
		holder.Release();
	}
	const std::vector<void*> freed = TakeFreed();
	EXPECT_NE(std::find(freed.begin(), freed.end(), region), freed.end());
	// Switched on again because the byte count reads 0 while the cache is off, and a block still
	// kept would go unnoticed.
	SwitchLargeBlockCache(true);
	EXPECT_EQ(CachedLargeBlockBytes(), 0u);
	SetCurrentCoreThread(nullptr);
	ReleaseCoreThread(record);
}

// A take by a thread whose own free of a block still waits in its slot.
struct QueuedFreeCase
{
	const char* name;
	Int request;
	// The thread queues a drop-old trim after its free.
	bool trimAfter;
};

void PrintTo(const QueuedFreeCase& c, std::ostream* out)
{
	*out << c.name;
}

// The block has 100000 bytes, so both request sizes fit: 90000 may take up to 180000. The names
// become part of the test names, where gtest accepts letters, digits and underscores.
const QueuedFreeCase queuedFreeCases[] = {
	{"TheSameSizeWaitsForTheFree", 100000, false},
	{"ASmallerRequestWaitsForTheFree", 90000, false},
	{"ATakeAfterTheThreadsOwnQueuedTrimWaits", 100000, true},
};

class CacheTakeOfQueuedFreeTest : public CacheRequestSlotTest, public ::testing::WithParamInterface<QueuedFreeCase>
{
};

TEST_P(CacheTakeOfQueuedFreeTest, TakesTheFreedBlockOnceWithoutPassingTheThreadsOwnRequests)
{
	const QueuedFreeCase& c = GetParam();
	void* block = NewSystemBlock(100000);
	CoreThread* record = ThreadRecords::NewRecord();
	CacheLockHolder holder;
	std::atomic<bool> returned{false};
	void* taken = nullptr;
	std::thread taking([&] {
		SetCurrentCoreThread(record);
		// The free returns as soon as it is queued, but the take needs a result and so has to wait
		// for the lock's holder.
		CacheLargeBlock(block);
		if (c.trimAfter)
			TrimLargeBlockCache(false);
		taken = TakeCachedBlock(c.request);
		returned.store(true);
		SetCurrentCoreThread(nullptr);
	});
	// A delay that is too short can hide an early return but cannot make a correct cache fail.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(returned.load()) << "the take waits behind the thread's own requests";
	holder.Release();
	taking.join();
	EXPECT_EQ(taken, block);
	EXPECT_EQ(CachedLargeBlockBytes(), 0u) << "the block is not kept in the cache as well";
	for (const RequestSlot& slot : record->requests)
		EXPECT_TRUE(slot.IsFree());
	ReleaseCoreThread(record);
	GetStaticSystemAllocator().Free(taken);
}

INSTANTIATE_TEST_SUITE_P(Takes, CacheTakeOfQueuedFreeTest, ::testing::ValuesIn(queuedFreeCases),
	[](const ::testing::TestParamInfo<QueuedFreeCase>& info) { return std::string(info.param.name); });

TEST_F(CacheRequestSlotTest, AFreeQueuedForAFullCacheIsFreedAndTheTakeGetsTheLastCachedBlock)
{
	constexpr Int SIZE = 100000;
	void* cached[256];
	for (void*& one : cached)
	{
		one = NewSystemBlock(SIZE);
		CacheLargeBlock(one);
	}
	void* block = NewSystemBlock(SIZE);
	void* region = RegionOf(block);
	CoreThread* record = ThreadRecords::NewRecord();
	CacheLockHolder holder(HeldIn::FREE_INTO_FULL_CACHE);
	std::atomic<bool> returned{false};
	void* taken = nullptr;
	std::thread taking([&] {
		SetCurrentCoreThread(record);
		CacheLargeBlock(block);
		taken = TakeCachedBlock(SIZE);
		returned.store(true);
		SetCurrentCoreThread(nullptr);
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(returned.load()) << "the cache has no room for the queued free";
	TakeFreed();
	holder.Release();
	taking.join();
	// Requests run in order: the free finds 256 blocks and gives its own back to the heap, then
	// the take picks the last of the equal blocks and 255 remain.
	EXPECT_EQ(taken, cached[255]) << "the later of equal blocks";
	const std::vector<void*> freed = TakeFreed();
	EXPECT_NE(std::find(freed.begin(), freed.end(), region), freed.end());
	EXPECT_EQ(CachedLargeBlockBytes(), 255u * SIZE);
	ReleaseCoreThread(record);
	GetStaticSystemAllocator().Free(taken);
}

// A thread's free and then its take of the same size, while a free by
// another thread is queued next to its own: requests run in the order they
// were queued, whoever queued them.
struct QueuedNextToOtherCase
{
	const char* name;
	// Blocks of the same size cached before.
	Int cachedBefore;
	// The own free is queued before the other thread's.
	bool ownFirst;
	// The take gets the own block; otherwise the other thread's.
	bool takesOwn;
	// The own block stays cached; otherwise it was freed.
	bool ownCached;
};

void PrintTo(const QueuedNextToOtherCase& c, std::ostream* out)
{
	*out << c.name;
}

// First case: own, then other enter, and the take gets the later one, other. Second: the order is
// reversed, so it gets own. Third: 255 blocks are cached, other becomes the 256th, own finds no
// room and is freed, and the take gets other.
const QueuedNextToOtherCase queuedNextToOtherCases[] = {
	{"TheOtherFreeCameLaterAndWinsTheTie", 0, true, false, true},
	{"TheOtherFreeCameEarlierAndTheOwnWinsTheTie", 0, false, true, false},
	{"TheOtherFreeFillsTheCacheAndTheOwnIsFreed", 255, false, false, false},
};

class CacheQueuedNextToOtherTest : public CacheRequestSlotTest, public ::testing::WithParamInterface<QueuedNextToOtherCase>
{
};

TEST_P(CacheQueuedNextToOtherTest, TheTakeSeesBothFreesInTheirOrder)
{
	const QueuedNextToOtherCase& c = GetParam();
	constexpr Int SIZE = 100000;
	// With the epoch held at one value the blocks have age 0, so a drop of old blocks removes none
	// of them.
	epochCounter.store(10);
	std::vector<void*> before;
	for (Int i = 0; i < c.cachedBefore; ++i)
	{
		before.push_back(NewSystemBlock(SIZE));
		CacheLargeBlock(before.back());
	}
	void* own = NewSystemBlock(SIZE);
	void* other = NewSystemBlock(SIZE);
	void* ownRegion = RegionOf(own);
	CoreThread* ownRecord = ThreadRecords::NewRecord();
	CoreThread* otherRecord = ThreadRecords::NewRecord();
	CacheLockHolder holder(HeldIn::DROP_OF_OLD);
	// 1: the first free is queued, 2: the second; each thread's free returns at once.
	std::atomic<int> queued{0};
	void* taken = nullptr;
	std::thread owning([&] {
		SetCurrentCoreThread(ownRecord);
		if (!c.ownFirst)
		{
			EXPECT_TRUE(testkit::WaitUntil([&] { return queued.load() == 1; }));
		}
		CacheLargeBlock(own);
		// Counted after the free has returned, that is after it is queued, which lets the other
		// thread go next. The wait for 2 then keeps the take behind both frees.
		queued.fetch_add(1);
		EXPECT_TRUE(testkit::WaitUntil([&] { return queued.load() == 2; }));
		taken = TakeCachedBlock(SIZE);
		SetCurrentCoreThread(nullptr);
	});
	std::thread otherFreeing([&] {
		SetCurrentCoreThread(otherRecord);
		if (c.ownFirst)
		{
			EXPECT_TRUE(testkit::WaitUntil([&] { return queued.load() == 1; }));
		}
		CacheLargeBlock(other);
		queued.fetch_add(1);
		SetCurrentCoreThread(nullptr);
	});
	otherFreeing.join();
	EXPECT_TRUE(testkit::WaitUntil([&] { return queued.load() == 2; }));
	// The take has come by then.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	TakeFreed();
	holder.Release();
	owning.join();
	EXPECT_EQ(taken, c.takesOwn ? own : other);
	const std::vector<void*> freed = TakeFreed();
	EXPECT_EQ(std::find(freed.begin(), freed.end(), ownRegion) != freed.end(), !c.ownCached && !c.takesOwn);
	void* left = c.takesOwn ? other : own;
	// One of the two blocks stays cached in the first two cases; in the third neither does and the
	// count is 255 times SIZE. A later take would then get one of the blocks cached before, so it
	// is skipped.
	const Int leftCached = c.takesOwn || c.ownCached ? 1 : 0;
	EXPECT_EQ(CachedLargeBlockBytes(), UInt(c.cachedBefore + leftCached) * SIZE);
	void* takenLater = leftCached ? TakeCachedBlock(SIZE) : nullptr;
	EXPECT_EQ(takenLater, leftCached ? left : nullptr);
	ReleaseCoreThread(ownRecord);
	ReleaseCoreThread(otherRecord);
	for (void* block : {taken, takenLater})
		if (block)
			GetStaticSystemAllocator().Free(block);
}

INSTANTIATE_TEST_SUITE_P(Orders, CacheQueuedNextToOtherTest, ::testing::ValuesIn(queuedNextToOtherCases),
	[](const ::testing::TestParamInfo<QueuedNextToOtherCase>& info) { return std::string(info.param.name); });

struct SlotlessCase
{
	const char* name;
	// Makes the calling thread's record (or its lack), and undoes it.
	CoreThread* (*arrange)();
	// arrange runs in the freeing thread, because the current record belongs to a thread; undo
	// runs in the test's thread after the join.
	void (*undo)(CoreThread* record);
};

void PrintTo(const SlotlessCase& c, std::ostream* out)
{
	*out << c.name;
}

void UndoNothing(CoreThread*)
{
}

const SlotlessCase slotlessCases[] = {
	{"AllTwelveSlotsBusy",
		[] {
			CoreThread* record = ThreadRecords::NewRecord();
			for (RequestSlot& slot : record->requests)
				slot.next.store(QueuedRequest::QUEUED);
			SetCurrentCoreThread(record);
			return record;
		},
		[](CoreThread* record) {
			for (const RequestSlot& slot : record->requests)
				EXPECT_EQ(slot.next.load(), QueuedRequest::QUEUED) << "no busy slot is taken";
			// The slots are marked as done by hand, because ReleaseCoreThread waits for queued
			// requests and no holder will run these.
			for (RequestSlot& slot : record->requests)
				slot.next.store(QueuedRequest::EXECUTED);
			ReleaseCoreThread(record);
		}},
	{"ThePlaceholderRecord",
		[] {
			CoreThread* placeholder = ThreadRecords::NewSharedRecord();
			SetPlaceholderThread(placeholder);
			return placeholder;
		},
		[](CoreThread* placeholder) {
			SetPlaceholderThread(nullptr);
			ReleaseCoreThread(placeholder);
		}},
	{"NoRecordYet", [] { return static_cast<CoreThread*>(nullptr); }, &UndoNothing},
};

class CacheSlotlessRequestTest : public CacheRequestSlotTest, public ::testing::WithParamInterface<SlotlessCase>
{
};

TEST_P(CacheSlotlessRequestTest, WaitsOnTheStackUntilTheHolderHasRunIt)
{
	const SlotlessCase& c = GetParam();
	void* block = NewSystemBlock(100000);
	CacheLockHolder holder;
	std::atomic<bool> returned{false};
	CoreThread* record = nullptr;
	std::thread freeing([&] {
		record = c.arrange();
		// With no slot to use, the request lies on this thread's stack, so the call must not
		// return before the holder has run it.
		CacheLargeBlock(block);
		returned.store(true);
		SetCurrentCoreThread(nullptr);
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(returned.load()) << "the free waits for the holder";
	holder.Release();
	freeing.join();
	EXPECT_TRUE(returned.load());
	EXPECT_EQ(TakeCachedBlock(100000), block);
	c.undo(record);
	GetStaticSystemAllocator().Free(block);
}

INSTANTIATE_TEST_SUITE_P(Records, CacheSlotlessRequestTest, ::testing::ValuesIn(slotlessCases),
	[](const ::testing::TestParamInfo<SlotlessCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvo::test
