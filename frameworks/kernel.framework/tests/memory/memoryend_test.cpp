// The end of the memory set-up; one test, since the end happens once per process.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "memory/largeblockcache.h"
#include "memory/memoryglobals.h"
#include "memory/slotallocator.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"
#include "tarvo/testkit/memoryhookinstaller.h"

namespace tarvo::test
{
namespace
{

// Two worker threads and the main thread leave live blocks behind, then FreeAllocators ends the
// set-up, and the old blocks are read, grown and freed through the same method table. Whatever
// needs a live slot allocator has to stand before that call, because the state is FINISHED
// afterwards.
TEST(MemoryEnd, BlocksOutliveTheirAllocators)
{
	HookScope scope;
	ASSERT_TRUE(InitMemoryGlobals(false, false));
	testkit::MemoryHookInstaller installer;
	// Answering false makes each worker get its own allocator instead of the shared one for
	// foreign threads.
	memoryServiceHooks.IsForeignThread = [] { return false; };

	// Two framework threads end, one after the other.
	std::vector<char*> threadBlocks;
	ThreadAllocator* retired[2] = {};
	for (int t = 0; t < 2; ++t)
	{
		// Joining inside the loop lets the second thread start only after the first has ended, so
		// retiredAllocators fills in the order of t and threadBlocks needs no lock.
		std::thread([&, t] {
			retired[t] = CurrentThreadAllocator();
			for (Int size : {Int(24), Int(700), Int(90000)})
			{
				auto* block = static_cast<char*>(systemMethodTable.Alloc(size, TARVO_SOURCE_LOCATION));
				// The longest text, "thread 1 size 90000", takes 20 bytes with its terminator, so
				// it fits even the 24-byte block.
				snprintf(block, 24, "thread %d size %lld", t, (long long)size);
				threadBlocks.push_back(block);
			}
			ReleaseThreadAllocator(retired[t]);
		}).join();
	}
	ASSERT_EQ(memoryGlobals.retiredCount, 2);
	EXPECT_EQ(memoryGlobals.retiredAllocators[0], retired[0]);
	EXPECT_EQ(memoryGlobals.retiredAllocators[1], retired[1]);

	auto* slot = static_cast<char*>(systemMethodTable.Alloc(100, TARVO_SOURCE_LOCATION));
	strcpy(slot, "kept through the end");
	auto* large = static_cast<char*>(systemMethodTable.Alloc(80000, TARVO_SOURCE_LOCATION));
	strcpy(large, "large and kept");
	// A freed large block waits in the cache for the end.
	systemMethodTable.Free(systemMethodTable.Alloc(120000, TARVO_SOURCE_LOCATION));
	// The 80000-byte block is still live, so the cache holds just the 120000 bytes freed above.
	ASSERT_EQ(CachedLargeBlockBytes(), 120000u);

	// Starts as true so that the false below must have been written by FreeAllocators.
	Bool leaks = true;
	FreeAllocators(&leaks);
	EXPECT_FALSE(leaks);
	EXPECT_FALSE(g_memoryLargeBlockCache) << "switched off for good";
	// Looked at with the switch on for a moment: the end emptied it.
	SwitchLargeBlockCache(true);
	EXPECT_EQ(CachedLargeBlockBytes(), 0u);
	SwitchLargeBlockCache(false);
	EXPECT_EQ(memoryGlobals.retiredCount, 0);
	EXPECT_EQ(memoryGlobals.state.load(), MEMORYSTATE::FINISHED);
	EXPECT_EQ(GetGlobalAllocator(), &GetFallbackSystemAllocator());
	EXPECT_EQ(GetFallbackSystemAllocator().GetPreviousGlobalAllocator(), &GetGlobalSlotAllocator());
	EXPECT_FALSE(memoryGlobals.perThreadAllocators.load());
	EXPECT_EQ(CurrentThreadAllocator(), &GetFallbackSystemAllocator()) << "the fresh key forgets the old allocator";
	// By now the global allocator is the fallback itself; a finish that recorded its predecessor
	// again would lose the slot allocator.
	FinishMemoryGlobals(&leaks);
	EXPECT_EQ(GetFallbackSystemAllocator().GetPreviousGlobalAllocator(), &GetGlobalSlotAllocator()) << "finished once";

	// Blocks of the finished allocators keep their bytes and go without a word.
	std::string output = Capture([&] {
		slot = static_cast<char*>(systemMethodTable.Realloc(slot, 5000, TARVO_SOURCE_LOCATION));
		large = static_cast<char*>(systemMethodTable.Realloc(large, 160000, TARVO_SOURCE_LOCATION));
	});
	EXPECT_EQ(output, "");
	ASSERT_NE(slot, nullptr);
	EXPECT_STREQ(slot, "kept through the end");
	EXPECT_TRUE(SystemAllocator::IsSystemBlock(slot));
	EXPECT_STREQ(large, "large and kept");
	EXPECT_EQ(systemMethodTable.GetBlockSize(large), 160000);
	int index = 0;
	for (char* block : threadBlocks)
	{
		// Each thread pushed three blocks in a row: index 4 gives thread 1 and size 700.
		const int t = index / 3;
		const Int size = index % 3 == 0 ? 24 : index % 3 == 1 ? 700 : 90000;
		char expected[48];
		snprintf(expected, sizeof(expected), "thread %d size %lld", t, (long long)size);
		EXPECT_STREQ(block, expected);
		++index;
	}
	output = Capture([&] {
		// The freeing thread starts after the end and made none of these blocks.
		std::thread([&] {
			for (char* block : threadBlocks)
				systemMethodTable.Free(block);
		}).join();
		systemMethodTable.Free(slot);
		systemMethodTable.Free(large);
	});
	EXPECT_EQ(output, "");
	SwitchLargeBlockCache(true);
	EXPECT_EQ(CachedLargeBlockBytes(), 0u) << "a large block freed after the end is not cached";
	SwitchLargeBlockCache(false);
	// New blocks come from the system allocator.
	void* late = systemMethodTable.Alloc(10, TARVO_SOURCE_LOCATION);
	EXPECT_TRUE(SystemAllocator::IsSystemBlock(late));
	systemMethodTable.Free(late);
}

} // namespace
} // namespace tarvo::test
