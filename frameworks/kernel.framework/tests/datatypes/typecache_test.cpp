// The type caches' get-or-create: one record per key, a table made on
// demand before the library starts, lookups that allocate nothing, and the
// key hashing of the caches.
#include <gtest/gtest.h>

#include "tarvo/testkit/testsystemmethodtable.h"
#include "datatypes/typecachedouble.h"

namespace tarvo::testing
{
namespace
{

class TypeCacheTest : public ::testing::Test
{
protected:
	~TypeCacheTest() override
	{
		// Clearing comes first because cached nodes, their names and the bucket table count as
		// live blocks. Being in the destructor, the leak check covers every test of the fixture.
		_cache.Clear();
		EXPECT_EQ(_allocator.GetLiveBlockCount(), 0);
	}

	// Declared before the cache so that it is built first and destroyed last.
	testkit::TestSystemMethodTable _allocator;
	TypeCache _cache;
};

TEST_F(TypeCacheTest, TheSameKeyGivesTheSameRecord)
{
	ASSERT_TRUE(_cache.Create(1000, nullptr));
	EXPECT_EQ(_cache.GetBucketCount(), 1024);
	const DataTypeResult first = GetWordType(_cache, 7);
	ASSERT_EQ(first._error, nullptr);
	EXPECT_STREQ(first._type->GetId().GetCString(), "test.Word7");
	const DataTypeResult other = GetWordType(_cache, 8);
	EXPECT_NE(other._type, first._type);
	EXPECT_EQ(_cache.GetCount(), 2);
	// Taken once both keys exist, so any later increase could only come from the repeated lookup
	// of 7.
	const Int allocations = _allocator.GetAllocationCount();
	EXPECT_EQ(GetWordType(_cache, 7)._type, first._type);
	EXPECT_EQ(_allocator.GetAllocationCount(), allocations) << "a lookup allocates nothing";
	EXPECT_EQ(_cache.GetCount(), 2);
}

TEST_F(TypeCacheTest, ARequestBeforeTheStartMakesASmallTable)
{
	EXPECT_FALSE(_cache.IsCreated());
	ASSERT_NE(GetWordType(_cache, 1)._type, nullptr);
	EXPECT_EQ(_cache.GetBucketCount(), 32);
	// Clearing drops the bucket table too, so the single failing allocation below hits the new
	// table and not a node.
	_cache.Clear();
	_allocator.FailNextAllocations(1);
	EXPECT_NE(GetWordType(_cache, 1)._error, nullptr) << "no table, no type";
	EXPECT_FALSE(_cache.IsCreated());
}

TEST_F(TypeCacheTest, AFailedBuildLeavesNothingInTheCache)
{
	// With the table already made, the one failing allocation is the node's own. The build then
	// reports an error, nothing is linked in, and the same key can be built on the next try.
	ASSERT_TRUE(_cache.Create(100, nullptr));
	_allocator.FailNextAllocations(1);
	const DataTypeResult failed = GetWordType(_cache, 3);
	EXPECT_NE(failed._error, nullptr);
	EXPECT_EQ(failed._type, nullptr);
	EXPECT_EQ(_cache.GetCount(), 0);
	EXPECT_NE(GetWordType(_cache, 3)._type, nullptr);
}

TEST_F(TypeCacheTest, BucketCountsArePowersOfTwo)
{
	// Capacities round up, as 1000 does to 1024; an exact power stays as it is, and 0 still gets
	// one bucket.
	const std::pair<Int, Int> rows[] = {{4000, 4096}, {1000, 1024}, {100, 128}, {20, 32}, {1024, 1024}, {1, 1}, {0, 1}};
	for (const auto& [capacity, buckets] : rows)
		EXPECT_EQ(TypeCache::GetBucketCount(capacity), buckets) << capacity;
}

TEST_F(TypeCacheTest, KeysMixTheirWordsAndIdsLeaveOutTheHeapBit)
{
	// x ^= x >> 32; x ^= (x >> 12) ^ (x >> 20); x ^ (x >> 7) ^ (x >> 4), worked out by hand.
	EXPECT_EQ(MixTypeKey(UInt(0x0123456789abcdef)), UInt(0x0133249b77d953f1));
	// This Id holds a counted heap text while the one it is compared with is made from a literal;
	// equal names must hash alike either way.
	Id heap;
	ASSERT_TRUE(heap.Init("tarvo.Int32", true));
	ASSERT_TRUE(heap.IsCounted());
	EXPECT_EQ(MixTypeKey(heap), MixTypeKey(Id("tarvo.Int32")));
	EXPECT_EQ(MixTypeKey(heap), MixTypeKey(UInt(0x00B33FEC3244059E)));
	// 162 is 5 * 31 + 7. By that formula the order of the arguments matters, as 7 and 5 would give
	// 222.
	EXPECT_EQ(JoinTypeKey(5, 7), 162u);
}

} // namespace
} // namespace tarvo::testing
