// Debug blocks that outlive the memory end: freed and resized through the
// fallback without a stop. One test, since the end happens once per process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/debugtestsupport.h"
#include "memory/slotallocator.h"
#include "tarvo/testkit/memoryhookinstaller.h"

namespace tarvo::test
{
namespace
{

// Follows three debug blocks across the end of memory, which this process can go through only
// once. They are allocated in the debug model and reported as leaks by FreeAllocators, then
// measured, resized and freed through the same method table, now served by the fallback. Counting
// the blocks of the global slot allocator before, during and after shows that the debug blocks
// return to where they came from.
Int BlocksOfTheGlobalSlotAllocator()
{
	Int count = 0;
	GetGlobalSlotAllocator().EnumerateBlocks([](void* userData, void*, Int, Bool) { ++*static_cast<Int*>(userData); }, &count);
	return count;
}

TEST(DebugMemoryEnd, DebugBlocksAreResizedAndFreedAfterTheEnd)
{
	StartMemoryWithoutTick(true);
	testkit::MemoryHookInstaller installer;
	ASSERT_NE(dynamic_cast<DebugAllocator*>(GetGlobalAllocator()), nullptr);
	// The start may have left blocks of its own here, so later counts are compared with this one.
	const Int blocksBefore = BlocksOfTheGlobalSlotAllocator();
	auto* slot = static_cast<char*>(systemMethodTable.Alloc(100, TARVO_SOURCE_LOCATION));
	auto* large = static_cast<char*>(systemMethodTable.Alloc(90000, TARVO_SOURCE_LOCATION));
	auto* plain = static_cast<char*>(systemMethodTable.Alloc(30, TARVO_SOURCE_LOCATION));
	strcpy(slot, "slot kept through the end");
	strcpy(large, "large kept through the end");
	EXPECT_EQ(BlocksOfTheGlobalSlotAllocator(), blocksBefore + 3);

	// The short report runs once, for the three blocks still alive.
	Bool leaks = false;
	const std::vector<std::string> report = SplitLines(Capture([&] { FreeAllocators(&leaks); }));
	EXPECT_TRUE(leaks);
	// A heading, one line for each of the three blocks and the total.
	ASSERT_EQ(report.size(), 5u);
	EXPECT_EQ(report[0], "WARNING: Memory Leaks Detected:");
	EXPECT_NE(report[1].find(": Memory leak of 100 bytes () at "), std::string::npos) << report[1];
	EXPECT_EQ(report[4], "WARNING: 3 blocks not freed");
	EXPECT_EQ(GetGlobalAllocator(), &GetFallbackSystemAllocator());
	EXPECT_EQ(GetFallbackSystemAllocator().GetPreviousGlobalAllocator(), &GetGlobalSlotAllocator())
		<< "never the destroyed debug allocator";

	const std::string output = Capture([&] {
		// The size still comes out as the requested 100, so the debug header is understood even
		// though its allocator is gone.
		EXPECT_EQ(systemMethodTable.GetBlockSize(slot), 100);
		EXPECT_EQ(systemMethodTable.GetBlockSize(large), 90000);
		// Both resizes grow, so the contents move to new blocks and the old ones are given back.
		// With plain freed as well, the slot count drops by three to its starting value.
		slot = static_cast<char*>(systemMethodTable.Realloc(slot, 5000, TARVO_SOURCE_LOCATION));
		large = static_cast<char*>(systemMethodTable.Realloc(large, 200000, TARVO_SOURCE_LOCATION));
		systemMethodTable.Free(plain);
	});
	EXPECT_EQ(output, "");
	ASSERT_NE(slot, nullptr);
	ASSERT_NE(large, nullptr);
	EXPECT_STREQ(slot, "slot kept through the end");
	EXPECT_STREQ(large, "large kept through the end");
	EXPECT_EQ(systemMethodTable.GetBlockSize(slot), 5000);
	EXPECT_EQ(BlocksOfTheGlobalSlotAllocator(), blocksBefore) << "the debug blocks went back to their slot allocator";
	// These two are the blocks made after the end, and freeing them must be just as silent.
	EXPECT_EQ(Capture([&] {
		systemMethodTable.Free(slot);
		systemMethodTable.Free(large);
	}),
		"");
}

} // namespace
} // namespace tarvo::test
