/*
 * Checks the set-up made by InitMemoryGlobals(false, true), where main, framework and foreign
 * threads all get the one static system allocator and no shared slot allocator appears. The
 * fixture starts the memory only if nothing has done so yet and leaves it running, so the counter
 * is compared with a value read at the start of the test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "memory/memoryglobals.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"
#include "tarvo/testkit/memoryhookinstaller.h"

namespace tarvo::test
{
namespace
{

class MemoryModelC : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		if (!IsMemoryStarted())
		{
			ASSERT_TRUE(InitMemoryGlobals(false, true));
		}
	}
	testkit::MemoryHookInstaller installer;
};

TEST_F(MemoryModelC, EveryThreadUsesTheStaticSystemAllocator)
{
	EXPECT_EQ(GetGlobalAllocator(), &GetStaticSystemAllocator());
	EXPECT_FALSE(memoryGlobals.perThreadAllocators.load());
	EXPECT_EQ(CurrentThreadAllocator(), &GetStaticSystemAllocator());
	for (Bool foreign : {false, true})
	{
		HookScope scope;
		// The unary plus turns both lambdas into plain function pointers; as two distinct closure
		// types they could not share one conditional expression.
		memoryServiceHooks.IsForeignThread = foreign ? +[] { return true; } : +[] { return false; };
		ThreadAllocator* other = nullptr;
		std::thread([&] { other = CurrentThreadAllocator(); }).join();
		EXPECT_EQ(other, &GetStaticSystemAllocator());
	}
	EXPECT_EQ(memoryGlobals.sharedThreadAllocator.load(), nullptr);
}

TEST_F(MemoryModelC, FrontEndBlocksAreSystemBlocks)
{
	const UInt start = memoryCounter.used.load();
	void* block = systemMethodTable.AllocClear(300, TARVO_SOURCE_LOCATION);
	ASSERT_NE(block, nullptr);
	EXPECT_TRUE(SystemAllocator::IsSystemBlock(block));
	EXPECT_EQ(systemMethodTable.GetBlockSize(block), 300);
	UInt reserved = 0;
	EXPECT_EQ(GetMemoryUsage(0, &reserved), memoryCounter.used.load());
	// Freed by a thread that did not allocate it, the block must still leave the common counter.
	std::thread([&] { systemMethodTable.Free(block); }).join();
	EXPECT_EQ(memoryCounter.used.load(), start);
}

} // namespace
} // namespace tarvo::test
