// The countdown that refuses the Nth allocation through any debug allocator.
#include <gtest/gtest.h>

#include <cstring>

#include "memory/debugtestsupport.h"
#include "tarvo/testkit/memoryhookinstaller.h"

namespace tarvo::test
{
namespace
{

// Arms a countdown and then makes requests through allocator, inner and the global method table,
// watching which one comes back null. ArmAllocationFailure(n) lets n - 1 counted requests pass and
// refuses the nth; with true as second argument it goes on refusing until disarmed. The countdown
// is shared by the debug allocators and not tied to one of them, so a block that must not count is
// taken before arming.
TEST_F(DebugAllocatorTest, TheCountdownRefusesTheNthRequestOnly)
{
	EXPECT_FALSE(HasAllocationFailureFired());
	EXPECT_STREQ(GetRefusedAllocationLocation()._file, "");
	ArmAllocationFailure(3);
	char file[] = "refused/here.cpp";
	const SourceLocation refusedAt{file, 77, "[T = tarvo.Refused]"};
	void* blocks[4] = {};
	const std::string output = Capture([&] {
		blocks[0] = allocator.Alloc(10, false, &PLAIN_LOCATION);
		blocks[1] = allocator.Alloc(10, true, &PLAIN_LOCATION);
		EXPECT_FALSE(HasAllocationFailureFired());
		blocks[2] = allocator.Alloc(10, false, &refusedAt);
		blocks[3] = allocator.Alloc(10, false, &PLAIN_LOCATION);
	});
	EXPECT_EQ(output, "") << "refused without a word";
	EXPECT_NE(blocks[0], nullptr);
	EXPECT_NE(blocks[1], nullptr);
	EXPECT_EQ(blocks[2], nullptr);
	EXPECT_NE(blocks[3], nullptr);
	EXPECT_TRUE(HasAllocationFailureFired());
	// Overwriting the buffer, all but its terminating zero, shows whether the record still points
	// into the caller's text.
	memset(file, '#', sizeof(file) - 1);
	const SourceLocation recorded = GetRefusedAllocationLocation();
	EXPECT_STREQ(recorded._file, "refused/here.cpp") << "a copy of the text";
	EXPECT_EQ(recorded.GetLine(), 77);
	// The refused location had a type text, yet the record keeps only file and line.
	EXPECT_EQ(recorded._typeText, nullptr);
	for (void* block : blocks)
		allocator.Free(block);
}

TEST_F(DebugAllocatorTest, TheCountdownCanRefuseEveryRequestFromTheNthOn)
{
	void* block = allocator.Alloc(100, false, &PLAIN_LOCATION);
	ArmAllocationFailure(2, true);
	void* first = allocator.Alloc(10, false, &PLAIN_LOCATION);
	EXPECT_NE(first, nullptr);
	EXPECT_EQ(allocator.Alloc(10, false, &TYPED_LOCATION), nullptr);
	EXPECT_EQ(allocator.Alloc(10, false, &PLAIN_LOCATION), nullptr);
	// Growing from 100 to 1000 bytes is a request too; its refusal must leave block valid, since
	// the caller still owns it.
	EXPECT_EQ(allocator.Realloc(block, 1000, &PLAIN_LOCATION), nullptr);
	EXPECT_EQ(allocator.GetBlockSize(block), 100) << "the old block stays";
	EXPECT_EQ(GetRefusedAllocationLocation().GetLine(), TYPED_LOCATION.GetLine()) << "the first refusal is recorded";
	DisarmAllocationFailure();
	void* after = allocator.Alloc(10, false, &PLAIN_LOCATION);
	EXPECT_NE(after, nullptr);
	// Disarming stops the refusals but keeps the fired flag.
	EXPECT_TRUE(HasAllocationFailureFired());
	for (void* b : {block, first, after})
		allocator.Free(b);
}

TEST_F(DebugAllocatorTest, OnlyAllocationsAndGrowingReallocsAreCounted)
{
	struct Case
	{
		const char* name;
		Int old;
		Int size;
		Bool counted;
	} cases[] = {
		{"a block kept in place", 100, 60, false},
		{"a shrinking move", 1000, 400, false},
		{"a growing move", 100, 101, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto* block = static_cast<char*>(allocator.Alloc(c.old, false, &PLAIN_LOCATION));
		strcpy(block, "kept");
		// Armed at 1, the next counted request is refused, so a Realloc that succeeds has made
		// none: 100 to 60 and 1000 to 400 pass, 100 to 101 fails.
		ArmAllocationFailure(1);
		void* resized = allocator.Realloc(block, c.size, &PLAIN_LOCATION);
		EXPECT_EQ(HasAllocationFailureFired(), c.counted);
		EXPECT_EQ(resized == nullptr, c.counted);
		EXPECT_STREQ(static_cast<char*>(resized ? resized : block), "kept");
		DisarmAllocationFailure();
		allocator.Free(resized ? resized : block);
	}
	ArmAllocationFailure(1);
	EXPECT_EQ(allocator.Realloc(nullptr, 10, &PLAIN_LOCATION), nullptr) << "a Realloc without block allocates";
	// Arming clears the flag that the refused Realloc just set, even with 0.
	ArmAllocationFailure(0);
	void* unrefused = allocator.Alloc(10, false, &PLAIN_LOCATION);
	EXPECT_NE(unrefused, nullptr) << "below 1 nothing is refused";
	EXPECT_FALSE(HasAllocationFailureFired());
	allocator.Free(unrefused);
}

TEST_F(DebugAllocatorTest, EveryDebugAllocatorCountsAndNothingElse)
{
	testkit::MemoryHookInstaller installer;
	ArmAllocationFailure(3);
	// The slot allocator under a debug allocator counts nothing of its own.
	void* raw = inner.Alloc(10, false, nullptr);
	void* own = allocator.Alloc(10, false, &PLAIN_LOCATION);
	void* global = systemMethodTable.Alloc(10, &PLAIN_LOCATION);
	EXPECT_FALSE(HasAllocationFailureFired());
	// own was request 1 and global request 2; raw, taken straight from inner, did not count.
	EXPECT_EQ(systemMethodTable.Alloc(10, &TYPED_LOCATION), nullptr) << "the global debug allocator's request is the third";
	EXPECT_TRUE(HasAllocationFailureFired());
	ASSERT_NE(raw, nullptr);
	ASSERT_NE(own, nullptr);
	ASSERT_NE(global, nullptr);
	inner.SlotAllocator::Free(raw);
	allocator.Free(own);
	systemMethodTable.Free(global);
}

} // namespace
} // namespace tarvo::test
