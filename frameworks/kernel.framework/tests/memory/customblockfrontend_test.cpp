// Blocks of a custom allocator go back to it through the front end in every
// model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "implementation/host/systemfunctions.h"
#include "memory/customallocator_impl.h"
#include "memory/memorytestsupport.h"
#include "tarvo/testkit/memoryhookinstaller.h"

namespace tarvo::test
{
namespace
{

// Model name: "release", "debug" or "c".
class CustomBlocksThroughTheFrontEnd : public ::testing::TestWithParam<const char*>
{
protected:
	void SetUp() override
	{
		// Memory is started once per process, so if it already runs, the test works in the model
		// of that start, whatever the parameter says.
		if (IsMemoryStarted())
			return;
		HookScope scope;
		memoryServiceHooks.StartCoreTimer = [](CoreTimerHandle*, void (*)(CoreTimerHandle*), Float64, Float64, Float64) { return true; };
		const std::string model = GetParam();
		// "debug" passes (true, false), "c" passes (false, true) and "release" passes (false,
		// false).
		ASSERT_TRUE(InitMemoryGlobals(model == "debug", model == "c"));
	}

	// Runs after a failed ASSERT too, when the pointer may still be null because Create was not
	// reached.
	void TearDown() override { CustomAllocatorImpl::Destroy(allocator); }

	// The blocks the private allocator still holds.
	Int LiveBlocks()
	{
		Int count = 0;
		// The callback has no captures, so the counter travels through userData.
		reinterpret_cast<CustomAllocator*>(allocator)->EnumerateBlocks(
			[](void* userData, void*, Int, Bool) { ++*static_cast<Int*>(userData); }, &count);
		return count;
	}

	testkit::MemoryHookInstaller installer;
	CustomAllocatorObject* allocator = nullptr;
};

TEST_P(CustomBlocksThroughTheFrontEnd, AreMeasuredResizedAndFreedWithoutAStop)
{
	systemMethodTable.FreeObject = &System::FreeObject;
	allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	ASSERT_NE(allocator, nullptr);
	auto* small = static_cast<char*>(CustomAllocatorImpl::Alloc(allocator, 100, TARVO_SOURCE_LOCATION));
	auto* large = static_cast<char*>(CustomAllocatorImpl::Alloc(allocator, 100000, TARVO_SOURCE_LOCATION));
	auto* moving = static_cast<char*>(CustomAllocatorImpl::Alloc(allocator, 100, TARVO_SOURCE_LOCATION));
	ASSERT_NE(small, nullptr);
	ASSERT_NE(large, nullptr);
	ASSERT_NE(moving, nullptr);
	strcpy(large, "large");
	strcpy(moving, "moving");
	EXPECT_EQ(LiveBlocks(), 3);
	void* moved = nullptr;
	const std::string output = Capture([&] {
		// The small block answers with its slot size, 100 rounded up to 112, while the large one
		// answers with exactly what was requested.
		EXPECT_EQ(systemMethodTable.GetBlockSize(small), 112);
		EXPECT_EQ(systemMethodTable.GetBlockSize(large), 100000);
		EXPECT_EQ(systemMethodTable.Realloc(small, 110, TARVO_SOURCE_LOCATION), small) << "a slot that still fits stays";
		large = static_cast<char*>(systemMethodTable.Realloc(large, 150000, TARVO_SOURCE_LOCATION));
		// 1000 bytes exceed the slot of 112, so the block moves out of the private allocator:
		// three live blocks become two, small and large.
		moved = systemMethodTable.Realloc(moving, 1000, TARVO_SOURCE_LOCATION);
		EXPECT_EQ(LiveBlocks(), 2) << "the moved slot went back to its container";
		EXPECT_EQ(systemMethodTable.GetBlockSize(large), 150000);
		systemMethodTable.Free(small);
		systemMethodTable.Free(large);
	});
	EXPECT_EQ(output, "");
	EXPECT_EQ(LiveBlocks(), 0) << "every block is back with the allocator that made it";
	ASSERT_NE(moved, nullptr);
	EXPECT_STREQ(static_cast<char*>(moved), "moving");
	// This block is no longer the custom allocator's, so it has to be freed here; destroying the
	// allocator in TearDown would not cover it.
	EXPECT_EQ(Capture([&] { systemMethodTable.Free(moved); }), "");
}

INSTANTIATE_TEST_SUITE_P(Models, CustomBlocksThroughTheFrontEnd, ::testing::Values("release", "debug", "c"));

} // namespace
} // namespace tarvo::test
