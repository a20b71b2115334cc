/*
 * Tests an array kept as a list of fixed-size blocks: how insertions fill or split blocks, what an
 * erase returns and frees, and what a refused allocation leaves behind. An array changed just at
 * its end counts as uniform, and a change in the middle ends that. The record list can hold a
 * spare block beyond the blocks in use. The fixture's _system counts and refuses allocations, and
 * as a fixture member it outlives the arrays, which are locals of the test bodies.
 */
#include <gtest/gtest.h>

#include <vector>

#include "countedtestobject.h"
#include "tarvo/blockarray.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

using containertest::CountOf;
using containertest::NewTestObject;
using containertest::TestRef;

// Blocks of 4 make splits and spare records visible.
class BlockArrayTest : public ::testing::Test
{
protected:
	using Small = BlockArray<Int, 4>;

	// The range stops before to. A failed ASSERT leaves this helper and not the calling test,
	// which runs on.
	static void AppendRange(Small& array, Int from, Int to)
	{
		for (Int v = from; v < to; ++v)
			ASSERT_NE(array.Append(v), nullptr);
	}

	static std::vector<Int> Values(Small& array)
	{
		std::vector<Int> values;
		for (Int i = 0; i < array.GetCount(); ++i)
			values.push_back(*array.At(i));
		return values;
	}

	// Covers the blocks in use, so a spare record kept after an erase does not show here.
	static std::vector<Int> BlockCounts(const Small& array)
	{
		std::vector<Int> counts;
		for (Int b = 0; b < array.GetBlocksInUse(); ++b)
			counts.push_back(array.GetBlock(b).GetCount());
		return counts;
	}

	static std::vector<Int> Iota(Int n)
	{
		std::vector<Int> v;
		for (Int i = 0; i < n; ++i)
			v.push_back(i);
		return v;
	}

	testkit::TestSystemMethodTable _system;
};

TEST_F(BlockArrayTest, AppendsFillEachBlockAndStayUniform)
{
	Small array;
	AppendRange(array, 0, 10);
	EXPECT_TRUE(array.IsUniform());
	EXPECT_EQ(BlockCounts(array), (std::vector<Int>{4, 4, 2}));
	EXPECT_EQ(Values(array), Iota(10));
	EXPECT_EQ(array.GetBlock(0).GetCapacity(), 4) << "storage for exactly one block";
	EXPECT_EQ(array.At(10), nullptr);
	EXPECT_EQ((BlockArray<Int>().IsUniform()), true);
}

// Inserting before a full first block puts a new block of one element in front, giving 1, 4, 4.
// The last block is full, so 100 appends need 100 / 4 = 25 more blocks, at most 28 in total.
TEST_F(BlockArrayTest, AppendsAfterAMiddleInsertionFillTheLastBlock)
{
	Small array;
	AppendRange(array, 0, 8);
	Int first = -1;
	ASSERT_NE(array.Insert(0, &first, 1), nullptr);
	EXPECT_FALSE(array.IsUniform());
	EXPECT_EQ(BlockCounts(array), (std::vector<Int>{1, 4, 4}));
	AppendRange(array, 8, 108);
	EXPECT_LE(array.GetBlocksInUse(), 3 + 25) << "one block per 4 appends, not one per append";
	std::vector<Int> expected{-1};
	for (Int v = 0; v < 108; ++v)
		expected.push_back(v);
	EXPECT_EQ(Values(array), expected);
}

// The cut falls at the insertion point and the new element ends the left part: offset 1 gives 0 9
// | 1 2 3, and offset 3 gives 0 1 2 9 | 3. At offsets 0 and 4 the old block stays whole and the
// new element gets a block before or behind it.
TEST_F(BlockArrayTest, InsertingIntoAFullBlockSplitsItAtHalf)
{
	const struct
	{
		Int _offset;
		std::vector<Int> _counts;
		std::vector<Int> _values;
	} cases[] = {
		{0, {1, 4}, {9, 0, 1, 2, 3}},
		{1, {2, 3}, {0, 9, 1, 2, 3}},
		{2, {3, 2}, {0, 1, 9, 2, 3}},
		{3, {4, 1}, {0, 1, 2, 9, 3}},
		{4, {4, 1}, {0, 1, 2, 3, 9}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._offset);
		Small array;
		AppendRange(array, 0, 4);
		Int value = 9;
		Int* at = array.Insert(c._offset, &value, 1);
		ASSERT_NE(at, nullptr);
		EXPECT_EQ(*at, 9);
		EXPECT_EQ(at, array.At(c._offset));
		EXPECT_EQ(BlockCounts(array), c._counts);
		EXPECT_EQ(Values(array), c._values);
	}
}

TEST_F(BlockArrayTest, LargeInsertionSpreadsOverNewBlocks)
{
	Small array;
	AppendRange(array, 0, 6);
	std::vector<Int> inserted{100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
	Int* at = array.Insert(2, inserted.data(), 10);
	ASSERT_NE(at, nullptr);
	EXPECT_EQ(*at, 100);
	EXPECT_EQ(Values(array), (std::vector<Int>{0, 1, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 2, 3, 4, 5}));
	for (Int b = 0; b < array.GetBlocksInUse(); ++b)
		EXPECT_LE(array.GetBlock(b).GetCount(), 4);
}

// Null means a refused range, so the end needs a pointer of its own: one past the last element, or
// the address of the array itself while it has no blocks. A range of 3 from index 10 would reach
// 13 in an array of 12 and is refused without erasing the part that exists.
TEST_F(BlockArrayTest, EraseReturnsTheNextElementOrTheEndAndRefusesRangesPastTheEnd)
{
	Small array;
	EXPECT_EQ(static_cast<void*>(array.Erase(0, 0)), static_cast<void*>(&array));
	EXPECT_EQ(array.Erase(0, 1), nullptr);
	AppendRange(array, 0, 12);
	EXPECT_EQ(array.Erase(12, 0), array.GetBlock(2).GetFirst() + 4);
	EXPECT_EQ(array.Erase(12, 1), nullptr);
	EXPECT_EQ(array.Erase(10, 3), nullptr);
	EXPECT_EQ(array.Erase(-1, 1), nullptr);
	EXPECT_EQ(Values(array), Iota(12));
	EXPECT_TRUE(array.IsUniform());

	// Indexes 4 to 7 are the whole middle block. The two blocks left are full, yet the array no
	// longer counts as uniform.
	Int* next = array.Erase(4, 4);
	ASSERT_NE(next, nullptr);
	EXPECT_EQ(*next, 8) << "the emptied middle block left the list";
	EXPECT_EQ(array.GetBlockRecordCount(), 2);
	EXPECT_FALSE(array.IsUniform());
	EXPECT_EQ(Values(array), (std::vector<Int>{0, 1, 2, 3, 8, 9, 10, 11}));
	EXPECT_EQ(_system.GetLiveBlockCount(), 3) << "two blocks and the record list";
}

TEST_F(BlockArrayTest, AnEmptiedLastBlockStaysAsOneSpare)
{
	Small array;
	AppendRange(array, 0, 12);
	EXPECT_EQ(array.Erase(8, 4), array.GetBlock(1).GetFirst() + 4);
	EXPECT_EQ(array.GetBlocksInUse(), 2);
	EXPECT_EQ(array.GetBlockRecordCount(), 3) << "a spare with its storage";
	EXPECT_TRUE(array.IsUniform()) << "an erase that runs to the end";
	const Int allocations = _system.GetAllocationCount();
	AppendRange(array, 8, 9);
	EXPECT_EQ(_system.GetAllocationCount(), allocations) << "the spare is reused";
	// Nine elements lie as 4, 4, 1, and erasing 4 to 8 empties two blocks. One of them stays as
	// the spare, so 1 block in use gives 2 records.
	array.Erase(4, 5);
	EXPECT_EQ(array.GetBlocksInUse(), 1);
	EXPECT_EQ(array.GetBlockRecordCount(), 2) << "with two spares the last record is freed";
	EXPECT_EQ(Values(array), Iota(4));
}

TEST_F(BlockArrayTest, FindBlockGivesTheBlockOfAnIndexInEitherMode)
{
	Small array;
	AppendRange(array, 0, 10);
	for (Bool uniform : {true, false})
	{
		if (!uniform)
		{
			// Splits the full first block into 2 and 3, so dividing by the block size no longer
			// works: index 2 is now in block 1, while 2 / 4 gives 0.
			ASSERT_NE(array.Insert(1, nullptr, 1), nullptr);
		}
		ASSERT_EQ(array.IsUniform(), uniform);
		Int first = -1;
		for (Int index = 0; index < array.GetCount(); ++index)
		{
			const Int block = array.FindBlock(index, first);
			EXPECT_LE(first, index);
			EXPECT_LT(index, first + array.GetBlock(block).GetCount());
			EXPECT_EQ(array.GetBlockElements(block) + (index - first), array.At(index));
		}
	}
}

TEST_F(BlockArrayTest, FlushFreesTheBlocksButKeepsTheRecordList)
{
	BlockArray<BaseArray<Int>, 4> array;
	for (Int v = 0; v < 9; ++v)
	{
		BaseArray<Int> inner;
		inner.Append(v);
		ASSERT_NE(array.Insert(array.GetCount(), &inner, 1), nullptr);
	}
	const Int capacity = array.GetBlockRecordCapacity();
	array.Flush();
	EXPECT_EQ(array.GetCount(), 0);
	EXPECT_EQ(array.GetBlockRecordCount(), 0);
	EXPECT_EQ(array.GetBlockRecordCapacity(), capacity);
	EXPECT_EQ(_system.GetLiveBlockCount(), 1) << "the elements and blocks are freed, the record list stays";
	ASSERT_NE(array.Insert(0, nullptr, 1), nullptr);
	EXPECT_TRUE(array.IsUniform());
}

// Allows one more allocation on each round until the insertion gets through, so the failure
// strikes at a later point each time. Array elements are also held by keep and must be back at 16,
// two references; source elements were moved from and must be back in place with 8. The limit of
// 20 ends the loop if the insertion never succeeds.
TEST_F(BlockArrayTest, FailedInsertionPartWayLeavesTheArrayAsBefore)
{
	using RefArray = BlockArray<TestRef, 4>;
	for (Int successes = 0;; ++successes)
	{
		SCOPED_TRACE(successes);
		RefArray array;
		std::vector<TestRef> keep;
		for (Int v = 0; v < 7; ++v)
		{
			keep.emplace_back(NewTestObject(v));
			ASSERT_NE(array.Append(keep.back()), nullptr);
		}
		std::vector<TestRef> source;
		for (Int v = 0; v < 10; ++v)
			source.emplace_back(NewTestObject(100 + v));

		_system.FailAllocationsAfter(successes);
		TestRef* at = array.Insert(3, source.data(), 10);
		_system.StopFailing();
		if (at)
		{
			EXPECT_EQ(array.GetCount(), 17);
			EXPECT_EQ(at->Get()->_value, 100);
			EXPECT_GT(successes, 0);
			break;
		}
		ASSERT_EQ(array.GetCount(), 7);
		for (Int v = 0; v < 7; ++v)
		{
			ASSERT_EQ(array.At(v)->Get(), keep[size_t(v)].Get());
			ASSERT_EQ(CountOf(keep[size_t(v)].Get()), 16u);
		}
		for (Int v = 0; v < 10; ++v)
		{
			ASSERT_EQ(source[size_t(v)].Get()->_value, 100 + v) << "the source elements are back";
			ASSERT_EQ(CountOf(source[size_t(v)].Get()), 8u);
		}
		ASSERT_LT(successes, 20);
	}
}

TEST_F(BlockArrayTest, ElementsMoveByTheirMoveOperations)
{
	BlockArray<BaseArray<Int>, 4> array;
	for (Int v = 0; v < 8; ++v)
	{
		BaseArray<Int> inner;
		if (v % 2)
			inner.Append(v);
		ASSERT_NE(array.Insert(array.GetCount(), &inner, 1), nullptr);
	}
	for (Int at : {1, 6, 2, 0})
		ASSERT_NE(array.Insert(at, nullptr, 1), nullptr);
	array.Erase(3, 2);
	for (Int i = 0; i < array.GetCount(); ++i)
	{
		BaseArray<Int>* inner = array.At(i);
		// An inner array without storage points to itself. Had the block array copied its bytes to
		// a new place, the pointer would still show the old address; a proper move sets it anew.
		if (inner->GetCapacity() == 0)
		{
			EXPECT_EQ(static_cast<void*>(inner->GetFirst()), static_cast<void*>(inner)) << i;
		}
	}
	array.Free();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(BlockArrayTest, ResizeAppendsDefaultsOrErasesTheTail)
{
	Small array;
	ASSERT_TRUE(array.Resize(10));
	EXPECT_EQ(Values(array), std::vector<Int>(10, 0));
	ASSERT_TRUE(array.Resize(3));
	EXPECT_EQ(array.GetCount(), 3);
	EXPECT_FALSE(array.Resize(-1));
	// Growing from 3 to 30 elements needs new storage, and the refusal must leave the count at 3
	// and not at a size in between.
	_system.FailNextAllocations(1);
	EXPECT_FALSE(array.Resize(30));
	EXPECT_EQ(array.GetCount(), 3);
	array.Free();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo
