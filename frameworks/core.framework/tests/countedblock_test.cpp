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

INSTANTIATE_TEST_SUITE_P(Flags, CountedBlockLowBitsTest, ::testing::Values(0u, 1u, 2u, 4u, 7u));

TEST_F(CountedBlockTest, StaticBlockSurvivesAnyNumberOfReleases)
{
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
