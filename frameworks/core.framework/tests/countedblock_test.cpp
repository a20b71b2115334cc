/*
 * Checks the counting rules of heap and static blocks: when a release frees, what the low bits of
 * the count word do, and when a block has one owner. The fixture's test method table supplies the
 * memory and counts the frees, so a missing or early free shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include "tarvo/countedblock.h"
#include "tarvo/system.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

class CountedBlockTest : public ::testing::Test
{
protected:
	void* NewBlock() { return systemMethodTable.Alloc(32, TARVO_SOURCE_LOCATION); }

	// Stands behind systemMethodTable while the fixture lives, which is how it sees the blocks
	// that NewBlock allocates and the release functions free.
	testkit::TestSystemMethodTable _system;
};

TEST_F(CountedBlockTest, FreshBlockHasCountZeroAndAllocatorBitClear)
{
	void* block = NewBlock();
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(CountedBlockHeader::Of(block)->_countWord, 0u);
	EXPECT_EQ(CountedBlockHeader::Of(block)->_allocatorWord & 1, 0u);
	ReleaseReference(block); // nobody added a reference: freed
	EXPECT_EQ(_system.GetFreeCount(), 1);
}

TEST_F(CountedBlockTest, TwoReferencesNeedTwoReleases)
{
	void* block = NewBlock();
	// The result is the count word before the addition, so the first call gives 0 and the second
	// gives 8.
	EXPECT_EQ(AddReference(block), 0u);
	EXPECT_EQ(AddReference(block), 8u);
	ReleaseReference(block);
	EXPECT_EQ(CountedBlockHeader::Of(block)->_countWord, 8u);
	EXPECT_EQ(_system.GetFreeCount(), 0);
	ReleaseReference(block);
	EXPECT_EQ(_system.GetFreeCount(), 1);
}


class CountedBlockLowBitsTest : public CountedBlockTest, public ::testing::WithParamInterface<UInt>
{
};

TEST_P(CountedBlockLowBitsTest, LowBitsChangeNeitherOwnershipNorFreeing)
{
	void* block = NewBlock();
	// Seeds the low three bits. With 7 the word goes 7, 15, 23, 15, 7: ownership is judged without
	// these bits, and the last release frees although the word is not zero.
	CountedBlockHeader::Of(block)->_countWord = GetParam();
	AddReference(block);
	EXPECT_TRUE(HasOneOwner(block));
	AddReference(block);
	EXPECT_FALSE(HasOneOwner(block));
	ReleaseReference(block);
	EXPECT_TRUE(HasOneOwner(block));
	EXPECT_EQ(_system.GetFreeCount(), 0);
	ReleaseReference(block);
	EXPECT_EQ(_system.GetFreeCount(), 1);
}

// No bit, each bit alone, and all three together.
INSTANTIATE_TEST_SUITE_P(Flags, CountedBlockLowBitsTest, ::testing::Values(0u, 1u, 2u, 4u, 7u));

// The only reference goes without a locked subtraction, with the low bits
// kept; with weak references (allocator bit 0) or more owners it is the
// ordinary release.
TEST_F(CountedBlockTest, DroppingTheOnlyReferenceLeavesTheLowBitsAndCountZero)
{
	struct Case
	{
		UInt _count;
		UInt _allocatorWord;
		Bool _last;
		UInt _after;
	};
	// For example, 8 | 5 drops to 5 and reports the last reference, while 16 | 2 drops to 8 | 2
	// and does not. An immortal count also loses 8 but never counts as the last one here.
	const Case cases[] = {{8, 0, true, 0}, {8 | 5, 0, true, 5}, {8, 1, true, 0}, {16 | 2, 0, false, 8 | 2}, {16, 1, false, 8},
		{CountedBlockHeader::IMMORTAL_COUNT, 0, false, CountedBlockHeader::IMMORTAL_COUNT - 8}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._count);
		void* block = NewBlock();
		CountedBlockHeader* header = CountedBlockHeader::Of(block);
		header->_countWord = c._count;
		header->_allocatorWord |= c._allocatorWord;
		EXPECT_EQ(DropReferenceOrOnlyOne(block), c._last);
		EXPECT_EQ(header->_countWord, c._after);
		// Dropping the last reference does not free the block, so the test does; the weak bit that
		// a case may have set is cleared first.
		header->_allocatorWord &= ~UInt(1);
		systemMethodTable.Free(block);
	}
}

TEST_F(CountedBlockTest, StaticBlockSurvivesAnyNumberOfReleases)
{
	// A static block starts with a count so high that a million releases, 8 million off the word,
	// leave it far from zero.
	static StaticCountedBlock<Int> staticBlock(Int(42));
	Int* value = staticBlock.Get();
	EXPECT_FALSE(HasOneOwner(value)); // a writer copies it first
	AddReference(value);
	for (int i = 0; i < 1000000; ++i)
		ReleaseReference(value);
	EXPECT_EQ(_system.GetFreeCount(), 0);
	EXPECT_EQ(*value, 42);
	EXPECT_FALSE(HasOneOwner(value));
}

} // namespace
} // namespace tarvo
