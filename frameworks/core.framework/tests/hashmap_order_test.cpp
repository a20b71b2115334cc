#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tarvo/hashmap.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

// Keys are their own hash, so that a test picks the buckets.
struct KeyIsHash
{
	static UInt Hash(UInt key) { return key; }
};

using Map = HashMap<UInt, Int, KeyIsHash>;

// The table as the map describes it, one step at a time: chains with the
// newest node first, and the used buckets in the order they became occupied.
class TableModel
{
public:
	explicit TableModel(Int bucketCount) : _chains(size_t(bucketCount)) {}

	void Insert(UInt key)
	{
		auto& chain = _chains[size_t(key & Mask())];
		if (chain.empty())
			_used.push_back(key & Mask());
		chain.insert(chain.begin(), key);
	}

	void Erase(UInt key)
	{
		const UInt bucket = key & Mask();
		auto& chain = _chains[size_t(bucket)];
		std::erase(chain, key);
		if (!chain.empty())
			return;
		for (size_t i = 0; i < _used.size(); ++i)
			if (_used[i] == bucket)
			{
				_used[i] = _used.back();
				_used.pop_back();
				return;
			}
	}

	// Old buckets in order, each chain from its head, every node pushed at
	// the head of its new bucket.
	void Rehash(Int bucketCount)
	{
		TableModel grown(bucketCount);
		for (const auto& chain : _chains)
			for (UInt key : chain)
				grown.Insert(key);
		*this = std::move(grown);
	}

	std::vector<UInt> IterationOrder() const
	{
		std::vector<UInt> keys;
		for (UInt bucket : _used)
			keys.insert(keys.end(), _chains[size_t(bucket)].begin(), _chains[size_t(bucket)].end());
		return keys;
	}

	Int BucketCount() const { return Int(_chains.size()); }
	Int UsedCount() const { return Int(_used.size()); }

private:
	UInt Mask() const { return UInt(_chains.size() - 1); }

	std::vector<std::vector<UInt>> _chains;
	std::vector<UInt> _used;
};

template <typename MAP>
std::vector<UInt> IterationOrder(MAP& map)
{
	std::vector<UInt> keys;
	for (auto& node : map)
		keys.push_back(node.GetKey());
	return keys;
}

class HashMapOrderTest : public ::testing::Test
{
protected:
	testkit::TestSystemMethodTable _system;
};

// Keys that crowd a few buckets (long chains), fill a small table, or spread
// over tables of thousands of buckets (mostly single nodes, so that relinking
// crosses many blocks of buckets, empty and occupied).
TEST_F(HashMapOrderTest, GrowthRelinksInTheOrderOfTheOldBuckets)
{
	const struct
	{
		const char* _name;
		UInt _range;
		UInt _stride;
		Int _steps;
		Int _minBuckets;
	} cases[] = {
		{"long chains", 300, 16, 1500, 256},
		{"small table", 200, 1, 1500, 256},
		{"mostly single nodes", 5000, 3, 9000, 4096},
		{"spread", 4000, 0x9e3779b97f4a7c15ULL, 8000, 4096},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		Map map;
		TableModel model(64);
		UInt x = 0x2545f4914f6cdd1dULL;
		for (Int step = 0; step < c._steps; ++step)
		{
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			const UInt key = (x >> 8) % c._range * c._stride;
			const Int bucketsBefore = map.GetBucketCount();
			if (x % 4 != 0 || !map.Find(key))
			{
				Bool created = false;
				ASSERT_NE(map.FindOrInsert(key, created)._node, nullptr);
				if (!created)
					continue;
				model.Insert(key);
				if (map.GetBucketCount() != bucketsBefore && bucketsBefore > 0)
				{
					model.Rehash(map.GetBucketCount());
					// An erasure right after the growth, of the key that caused it.
					ASSERT_TRUE(map.Erase(key));
					model.Erase(key);
				}
			}
			else
			{
				ASSERT_TRUE(map.Erase(key));
				model.Erase(key);
			}
			ASSERT_EQ(map.GetBucketCount(), model.BucketCount());
		}
		EXPECT_GE(map.GetBucketCount(), c._minBuckets);
		EXPECT_EQ(IterationOrder(map), model.IterationOrder());
	}
}

// Explicit rehashes to tables smaller and larger than a block of buckets,
// after erasures have emptied some buckets and moved others in the list.
TEST_F(HashMapOrderTest, RehashToAnySizeKeepsTheOrderOfTheOldBuckets)
{
	Map map;
	TableModel model(64);
	Bool created = false;
	for (UInt key = 0; key < 40; ++key)
	{
		const UInt spread = key * 37 + (key % 3) * 64;
		ASSERT_NE(map.FindOrInsert(spread, created)._node, nullptr);
		model.Insert(spread);
	}
	for (UInt key = 0; key < 40; key += 3)
	{
		ASSERT_TRUE(map.Erase(key * 37 + (key % 3) * 64));
		model.Erase(key * 37 + (key % 3) * 64);
	}
	for (Int count : {1, 2, 32, 64, 128, 4, 256, 65536, 16})
	{
		SCOPED_TRACE(count);
		ASSERT_TRUE(map.Rehash(count));
		model.Rehash(count);
		EXPECT_EQ(IterationOrder(map), model.IterationOrder());
		EXPECT_EQ(map.GetUsedBucketCount(), model.UsedCount());
	}
	for (UInt key = 0; key < 40; ++key)
	{
		const UInt spread = key * 37 + (key % 3) * 64;
		EXPECT_EQ(map.Find(spread) != nullptr, key % 3 != 0) << spread;
	}
}

// Many erasures leave buckets empty across the table; growth and a full
// walk after them still see every remaining node once, in the model's order.
TEST_F(HashMapOrderTest, IterationAfterManyErasuresAndGrowth)
{
	Map map;
	TableModel model(64);
	Bool created = false;
	for (UInt key = 0; key < 3000; ++key)
	{
		const Int bucketsBefore = map.GetBucketCount();
		ASSERT_NE(map.FindOrInsert(key * 5, created)._node, nullptr);
		model.Insert(key * 5);
		if (bucketsBefore > 0 && map.GetBucketCount() != bucketsBefore)
			model.Rehash(map.GetBucketCount());
	}
	for (UInt key = 0; key < 3000; ++key)
		if (key % 7 != 0)
		{
			ASSERT_TRUE(map.Erase(key * 5));
			model.Erase(key * 5);
		}
	EXPECT_EQ(IterationOrder(map), model.IterationOrder());
	ASSERT_TRUE(map.Rehash(2 * map.GetBucketCount()));
	model.Rehash(model.BucketCount() * 2);
	EXPECT_EQ(IterationOrder(map), model.IterationOrder());
	EXPECT_EQ(Int(IterationOrder(map).size()), map.GetCount());
}

// Without a load factor the 32 buckets never grow: insertions fill every
// bucket, the last empty one last, and go on into full buckets; erasures
// empty buckets again and new keys reuse them. The list of used buckets
// never holds a bucket twice or runs past its 32 places.
TEST_F(HashMapOrderTest, AFullTableListsEveryBucketOnce)
{
	Map map(0.0);
	TableModel model(32);
	Bool created = false;
	auto insert = [&](UInt key) {
		ASSERT_NE(map.FindOrInsert(key, created)._node, nullptr);
		ASSERT_TRUE(created);
		model.Insert(key);
		ASSERT_EQ(map.GetUsedBucketCount(), model.UsedCount());
	};
	for (UInt round = 0; round < 3; ++round)
		for (UInt b = 0; b < 32; ++b)
			insert((b * 7 + round * 3) % 32 + 32 * round);
	ASSERT_EQ(map.GetBucketCount(), 32);
	EXPECT_EQ(map.GetUsedBucketCount(), 32);
	EXPECT_EQ(IterationOrder(map), model.IterationOrder());
	for (UInt b : {5u, 31u, 0u, 17u})
		for (UInt round = 0; round < 3; ++round)
		{
			ASSERT_TRUE(map.Erase(b + 32 * round));
			model.Erase(b + 32 * round);
		}
	EXPECT_EQ(map.GetUsedBucketCount(), 28);
	EXPECT_EQ(IterationOrder(map), model.IterationOrder());
	for (UInt key : {96u + 17, 128u + 17, 96u + 9, 96u + 0, 96u + 31, 96u + 5})
		insert(key);
	EXPECT_EQ(map.GetUsedBucketCount(), 32);
	EXPECT_EQ(IterationOrder(map), model.IterationOrder());
	EXPECT_EQ(Int(IterationOrder(map).size()), map.GetCount());
}


// Eight keys to a hash, every hash in bucket 0 of the first table, apart
// from keys from 1000 on, which go to bucket 1.
struct EightKeysToAHash
{
	static UInt Hash(UInt key) { return key / 8 * 64 + UInt(key >= 1000); }
};

// Chains whose nodes share the searched hash, or not, at every position:
// finding and erasing must tell them apart by key, and a key absent with a
// hash of the chain (its filter bit set) is neither found nor erased.
TEST_F(HashMapOrderTest, EachPlaceOfAChainOfSharedHashesIsFoundAndErased)
{
	const std::vector<std::vector<UInt>> chains = {
		{1},
		{1, 2},
		{1, 8},
		{1, 8, 2},
		{1, 2, 8, 16, 3},
	};
	for (const auto& inserted : chains)
	{
		for (UInt erased : inserted)
		{
			SCOPED_TRACE(::testing::Message() << "chain of " << inserted.size() << ", erasing " << erased);
			HashMap<UInt, Int, EightKeysToAHash> map;
			Bool created = false;
			for (UInt key : inserted)
				map.FindOrInsert(key, created)._node->_value = Int(key);
			map.FindOrInsert(UInt(1000), created)._node->_value = 1000;
			ASSERT_EQ(map.GetBucketCount(), 64);
			// The newest node heads the chain.
			std::vector<UInt> expected(inserted.rbegin(), inserted.rend());
			for (UInt key : inserted)
			{
				ASSERT_NE(map.Find(key), nullptr) << key;
				EXPECT_EQ(map.Find(key)->_value, Int(key));
			}
			for (UInt absent : {UInt(4), UInt(9), UInt(17)})
			{
				EXPECT_EQ(map.Find(absent), nullptr) << absent;
				EXPECT_FALSE(map.Erase(absent)) << absent;
			}
			ASSERT_TRUE(map.Erase(erased));
			std::erase(expected, erased);
			expected.push_back(1000);
			EXPECT_EQ(map.GetUsedBucketCount(), expected.size() == 1 ? 1 : 2);
			EXPECT_EQ(IterationOrder(map), expected);
			EXPECT_EQ(map.GetCount(), Int(expected.size()));
			EXPECT_EQ(map.Find(erased), nullptr);
			EXPECT_FALSE(map.Erase(erased));
			for (UInt key : expected)
			{
				ASSERT_NE(map.Find(key), nullptr) << key;
				EXPECT_EQ(map.Find(key)->_value, Int(key));
			}
		}
	}
}

} // namespace
} // namespace tarvo
