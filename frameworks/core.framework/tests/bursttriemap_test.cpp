/*
 * Tests an ordered map from UInt keys to UInt values, and the range set built on it, where the key
 * is a range's first number and the value its last. Keys go into root slots by their number of
 * hexadecimal digits. A slot starts with a bucket of up to sixteen entries, which bursts into a
 * node with a child per digit and merges back as entries go. EntriesOf walks the map and looks up
 * what it meets; longer runs repeat their steps on a std::map or RangeOracle and compare. The
 * fixture's _system refuses allocations on request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <random>
#include <utility>
#include <vector>

#include "tarvo/bursttriemap.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

using Entries = std::vector<std::pair<UInt, UInt>>;
using Iterator = BurstTrieMap::Iterator;

constexpr UInt TOP = ~UInt(0);

// Every entry in iteration order; also checks that the keys ascend, that each
// is found where a lookup walks to, and that the count agrees.
Entries EntriesOf(BurstTrieMap& map)
{
	// The checks here use EXPECT because the ASSERT macros return without a value and do not
	// compile in a function that returns one.
	Entries entries;
	for (Iterator it = map.Begin(); !it.IsEnd(); it = map.Next(it))
	{
		if (!entries.empty())
		{
			EXPECT_LT(entries.back().first, it.GetKey());
		}
		const Iterator found = map.FindFloor(it.GetKey());
		EXPECT_EQ(found.GetBucket(), it.GetBucket()) << std::hex << it.GetKey();
		EXPECT_EQ(found.GetIndex(), it.GetIndex());
		entries.emplace_back(it.GetKey(), it.GetValue());
	}
	EXPECT_EQ(Int(entries.size()), map.GetCount());
	return entries;
}

// FindOrInsert gives the present entry if the key exists, so the write through the iterator
// replaces its value. After a failed insertion the assertion leaves before GetValue is called on
// the end iterator.
void Insert(BurstTrieMap& map, UInt key, UInt value = 0)
{
	Bool inserted = false;
	Iterator it = map.FindOrInsert(key, inserted);
	ASSERT_FALSE(it.IsEnd()) << std::hex << key;
	it.GetValue() = value;
}

// Both ends are included, so to must be below TOP: key <= TOP would hold for good, as key wraps to
// 0.
void InsertKeys(BurstTrieMap& map, UInt from, UInt to)
{
	for (UInt key = from; key <= to; ++key)
		Insert(map, key, key * 10);
}

Entries KeysWithTenfoldValues(UInt from, UInt to)
{
	Entries entries;
	for (UInt key = from; key <= to; ++key)
		entries.emplace_back(key, key * 10);
	return entries;
}

class BurstTrieMapTest : public ::testing::Test
{
protected:
	testkit::TestSystemMethodTable _system;
};

// 0 has no digits and lies alone in slot 0; 15 is 0xf with one digit, 16 is 0x10 with two, and 1
// << 60 is the smallest key with sixteen. A depth of -1 means that the bucket hangs directly in
// the root, with no node above it.
TEST_F(BurstTrieMapTest, KeysLiveInTheRootSlotOfTheirDigitCount)
{
	const struct
	{
		UInt _key;
		Int _slot;
	} cases[] = {{0, 0}, {1, 1}, {15, 1}, {16, 2}, {255, 2}, {256, 3}, {0xfff'ffff'ffff'ffff, 15},
		{UInt(1) << 60, 16}, {BurstTrieMap::KEY_LIMIT - 1, 16}};
	BurstTrieMap map;
	for (const auto& c : cases)
	{
		EXPECT_EQ(BurstTrieMap::GetDigitCount(c._key), c._slot) << std::hex << c._key;
		Bool inserted = false;
		const Iterator it = map.FindOrInsert(c._key, inserted);
		ASSERT_FALSE(it.IsEnd());
		EXPECT_TRUE(inserted);
		EXPECT_EQ(it.GetRootSlot(), c._slot) << std::hex << c._key;
		EXPECT_EQ(it.GetDepth(), -1);
	}
	// The cases are listed in ascending order, so they are also the expected iteration. The values
	// are 0 because nothing wrote to the new entries.
	Entries expected;
	for (const auto& c : cases)
		expected.emplace_back(c._key, 0);
	EXPECT_EQ(EntriesOf(map), expected);
}

TEST_F(BurstTrieMapTest, ABucketKeepsSortedKeysThenValuesAndItsCountInTheLastKeyWord)
{
	BurstTrieMap map;
	for (UInt key : {0x30, 0x10, 0x20})
		Insert(map, key, key + 1);
	// Starts as true so that the call has to clear it.
	Bool inserted = true;
	Iterator it = map.FindOrInsert(0x20, inserted);
	EXPECT_FALSE(inserted);
	const BurstTrieMap::Bucket* bucket = it.GetBucket();
	EXPECT_EQ(it.GetIndex(), 1);
	EXPECT_EQ(bucket->_keys[0], 0x10u);
	EXPECT_EQ(bucket->_keys[2], 0x30u);
	EXPECT_EQ(bucket->_values[0], 0x11u);
	EXPECT_EQ(bucket->_values[2], 0x31u);
	// Three entries give 3 - 16 = -13, which as a UInt lies close to the top of the range. Keys
	// stay below KEY_LIMIT, so a value that high can only be a count and a lower one must be the
	// sixteenth key.
	EXPECT_EQ(bucket->_keys[15], UInt(-13)) << "count - 16";
	EXPECT_EQ(BurstTrieMap::GetEntryCount(bucket), 3);

	InsertKeys(map, 0x40, 0x4c);
	EXPECT_EQ(map.FindFloor(0x4c).GetBucket(), bucket) << "sixteen keys of one digit count share a bucket";
	EXPECT_EQ(bucket->_keys[15], 0x4cu) << "a full bucket's last word is its sixteenth key";
	EXPECT_EQ(BurstTrieMap::GetEntryCount(bucket), 16);
}

// 0x10 and 0x11 share the digit 1 and fourteen more keys have a digit each, which fills the
// bucket. 0x12 is one too many: the slot gets a node, the keys are spread by key >> 4, and the
// child for digit 1 ends up with three entries.
TEST_F(BurstTrieMapTest, TheSeventeenthKeyBurstsTheBucketByLeadingDigit)
{
	BurstTrieMap map;
	const UInt keys[] = {0x10, 0x11, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0};
	for (UInt key : keys)
		Insert(map, key, key);
	Insert(map, 0x12, 0x12);

	Entries expected;
	for (UInt key : keys)
		expected.emplace_back(key, key);
	expected.insert(expected.begin() + 2, {0x12, 0x12});
	EXPECT_EQ(EntriesOf(map), expected);
	for (UInt key : keys)
	{
		const Iterator it = map.FindFloor(key);
		EXPECT_EQ(it.GetDepth(), 0);
		EXPECT_EQ(it.GetPathDigit(0), Int(key >> 4));
	}
	EXPECT_EQ(BurstTrieMap::GetEntryCount(map.FindFloor(0x12).GetBucket()), 3);
	EXPECT_EQ(BurstTrieMap::GetEntryCount(map.FindFloor(0x20).GetBucket()), 1);
}

// The old keys and the new one agree in the digits 1 and 0 and part at the third, 0 against 1. A
// node for the first digit alone would still have seventeen keys under one child, so bursting goes
// on for three levels. There 0x1000 to 0x100f keep a full bucket and 0x1010 gets its own.
TEST_F(BurstTrieMapTest, SixteenKeysSharingTheirLeadingDigitsBurstOncePerSharedDigit)
{
	BurstTrieMap map;
	InsertKeys(map, 0x1000, 0x100f);
	Insert(map, 0x1010, 0x1010 * 10);

	const Iterator old = map.FindFloor(0x1005);
	const Iterator added = map.FindFloor(0x1010);
	ASSERT_EQ(old.GetDepth(), 2);
	ASSERT_EQ(added.GetDepth(), 2);
	const Int path[] = {1, 0, 1};
	for (Int level = 0; level < 3; ++level)
	{
		EXPECT_EQ(old.GetPathNode(level), added.GetPathNode(level));
		EXPECT_EQ(added.GetPathDigit(level), path[level]);
	}
	const BurstTrieMap::Node* third = old.GetPathNode(2);
	EXPECT_EQ(third->_children[0], reinterpret_cast<const char*>(old.GetBucket()) + 1) << "bucket pointers carry bit 0";
	EXPECT_EQ(third->_children[1], reinterpret_cast<const char*>(added.GetBucket()) + 1);
	EXPECT_EQ(BurstTrieMap::GetEntryCount(old.GetBucket()), 16);
	EXPECT_EQ(BurstTrieMap::GetEntryCount(added.GetBucket()), 1);
	EXPECT_EQ(EntriesOf(map), KeysWithTenfoldValues(0x1000, 0x1010));
}

// Seventeen keys burst the slot, and eight erasures take the count from 17 down to 9. With ten or
// more entries the node stays; at nine it folds into one bucket, and the iterator passed to Erase
// must then show the new depth of -1. As nine is well below sixteen, a map near the bursting size
// does not burst and merge in turn on small changes.
TEST_F(BurstTrieMapTest, ANodeMergesWhenItsBucketsHoldNineEntries)
{
	BurstTrieMap map;
	InsertKeys(map, 0x10, 0x20);
	ASSERT_EQ(map.FindFloor(0x20).GetDepth(), 0);
	for (UInt key = 0x10; key < 0x18; ++key)
	{
		Iterator it = map.FindFloor(key);
		map.Erase(it, 1);
		ASSERT_FALSE(it.IsEnd());
		EXPECT_EQ(it.GetKey(), key + 1) << "erase stands on the next entry";
		const Int expectedDepth = map.GetCount() > BurstTrieMap::MERGE_LIMIT ? 0 : -1;
		EXPECT_EQ(it.GetDepth(), expectedDepth) << map.GetCount() << " entries";
		EXPECT_EQ(map.FindFloor(0x20).GetDepth(), expectedDepth);
	}
	EXPECT_EQ(map.FindFloor(0x18).GetBucket(), map.FindFloor(0x20).GetBucket());
	EXPECT_EQ(EntriesOf(map), KeysWithTenfoldValues(0x18, 0x20));
}

// Eighteen entries lie in three buckets. Erasing 0x20 leaves seventeen, too many for a merge, so
// the node stays valid and its child for digit 2 becomes null. Next from 0x1f and the floor of
// 0x2f must both pass over that gap.
TEST_F(BurstTrieMapTest, ErasingABucketsOnlyEntryFreesItAndIterationPassesTheSlot)
{
	BurstTrieMap map;
	InsertKeys(map, 0x10, 0x1f);
	Insert(map, 0x20, 0x200);
	Insert(map, 0x30, 0x300);
	const Int blocks = _system.GetLiveBlockCount();
	Iterator it = map.FindFloor(0x20);
	const BurstTrieMap::Node* node = it.GetPathNode(0);
	map.Erase(it, 1);
	EXPECT_EQ(_system.GetLiveBlockCount(), blocks - 1);
	EXPECT_EQ(node->_children[2], nullptr);
	ASSERT_FALSE(it.IsEnd());
	EXPECT_EQ(it.GetKey(), 0x30u);
	EXPECT_EQ(map.Next(map.FindFloor(0x1f)).GetKey(), 0x30u);
	EXPECT_EQ(map.FindFloor(0x2f).GetKey(), 0x1fu) << "the floor looks into earlier digits";

	map.Reset();
	EXPECT_EQ(map.GetCount(), 0);
	EXPECT_TRUE(map.Begin().IsEnd());
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

// The iterator must end on the entry after the last erased one. Starting at 0x5 with 20, the run
// takes 0x5 and then 0x10 to 0x22, and stands on 0x23. A count of 0 leaves it where it is, and one
// beyond the remaining entries stops at the end.
TEST_F(BurstTrieMapTest, EraseRunsAcrossBucketsAndRootSlots)
{
	const struct
	{
		UInt _from;
		Int _count;
	} cases[] = {{0x0, 1}, {0x5, 20}, {0x1e, 40}, {0xfff0, 100}, {0x5, 0}, {0x10000, 1000}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._from);
		BurstTrieMap map;
		std::map<UInt, UInt> model;
		for (UInt key : {UInt(0), UInt(5), UInt(0x10001)})
			model[key] = key;
		for (UInt key = 0x10; key < 0x50; ++key)
			model[key] = key;
		for (UInt key = 0xfff0; key < 0x10010; ++key)
			model[key] = key;
		for (const auto& [key, value] : model)
			Insert(map, key, value);

		Iterator it = map.FindFloor(c._from);
		auto modelIt = model.find(c._from);
		ASSERT_NE(modelIt, model.end());
		for (Int n = 0; n < c._count && modelIt != model.end(); ++n)
			modelIt = model.erase(modelIt);
		map.Erase(it, c._count);
		if (modelIt == model.end())
		{
			EXPECT_TRUE(it.IsEnd());
		}
		else
		{
			EXPECT_EQ(it.GetKey(), modelIt->first);
		}
		EXPECT_EQ(EntriesOf(map), Entries(model.begin(), model.end()));
	}
}

TEST_F(BurstTrieMapTest, FindFloorAndNextAgreeWithAnOrderedMapThroughBurstsAndMerges)
{
	std::mt19937_64 random(52);
	// The bases spread the keys over several root slots, while the narrow window of 0x180 packs
	// them densely enough to burst buckets. The highest base leaves room for the window and for
	// the extra 7 that ChangeKey may add below, so no key reaches KEY_LIMIT. The fixed seed
	// repeats the same run.
	const UInt bases[] = {0, 0x1000, UInt(1) << 40, UInt(1) << 63, BurstTrieMap::KEY_LIMIT - 0x200};
	auto randomKey = [&]() { return bases[random() % 5] + random() % 0x180; };
	BurstTrieMap map;
	std::map<UInt, UInt> model;
	for (Int step = 0; step < 20000; ++step)
	{
		const UInt key = randomKey();
		switch (random() % 4)
		{
		case 0:
		case 1:
			Insert(map, key, step);
			model[key] = UInt(step);
			break;
		case 2: {
			Iterator it = map.FindFloor(key);
			// upper_bound finds the first key above the wanted one, so the entry before it is the
			// floor; at begin there is none.
			auto modelIt = model.upper_bound(key);
			if (modelIt == model.begin())
			{
				ASSERT_TRUE(it.IsEnd());
				break;
			}
			--modelIt;
			ASSERT_FALSE(it.IsEnd());
			ASSERT_EQ(it.GetKey(), modelIt->first);
			const Int n = Int(random() % 24);
			map.Erase(it, n);
			for (Int i = 0; i < n && modelIt != model.end(); ++i)
				modelIt = model.erase(modelIt);
			ASSERT_EQ(it.IsEnd(), modelIt == model.end());
			if (!it.IsEnd())
			{
				ASSERT_EQ(it.GetKey(), modelIt->first);
			}
			break;
		}
		default: {
			Iterator it = map.FindFloor(key);
			if (it.IsEnd())
				break;
			// Read before ChangeKey, which moves the iterator to the new key.
			const UInt oldKey = it.GetKey();
			const UInt newKey = random() % 2 ? randomKey() : oldKey + random() % 8;
			const UInt value = model[oldKey];
			ASSERT_TRUE(map.ChangeKey(it, newKey));
			// Erase first, then store: when newKey equals oldKey the other order would lose the
			// entry. The store also replaces an entry already at newKey, as the map does.
			model.erase(oldKey);
			model[newKey] = value;
			ASSERT_EQ(it.GetKey(), newKey);
			ASSERT_EQ(it.GetValue(), value);
		}
		}
		// Walking the whole map is slow, so it is done every 500 steps, with one more comparison
		// after the loop.
		if (step % 500 == 0)
		{
			ASSERT_EQ(EntriesOf(map), Entries(model.begin(), model.end())) << "step " << step;
		}
	}
	EXPECT_EQ(EntriesOf(map), Entries(model.begin(), model.end()));
}

// 0x21 becomes 0x2f inside its bucket and moves from index 1 to 4, after the three keys it passes.
// 0x5 has one digit and belongs to another root slot, so the entry is inserted anew there. Moving
// 0x22 onto 0x24 keeps the moved value and drops the old one, which leaves four entries.
TEST_F(BurstTrieMapTest, ChangeKeyMovesWithinTheBucketOrReinsertsReplacingAnExistingKey)
{
	BurstTrieMap map;
	InsertKeys(map, 0x20, 0x24);
	Iterator it = map.FindFloor(0x21);
	const BurstTrieMap::Bucket* bucket = it.GetBucket();
	ASSERT_TRUE(map.ChangeKey(it, 0x2f));
	EXPECT_EQ(it.GetBucket(), bucket);
	EXPECT_EQ(it.GetIndex(), 4);
	EXPECT_EQ(it.GetValue(), 0x21u * 10);
	EXPECT_EQ(EntriesOf(map), (Entries{{0x20, 0x20 * 10}, {0x22, 0x22 * 10}, {0x23, 0x23 * 10}, {0x24, 0x24 * 10}, {0x2f, 0x21 * 10}}));

	it = map.FindFloor(0x2f);
	ASSERT_TRUE(map.ChangeKey(it, 0x5));
	EXPECT_EQ(it.GetRootSlot(), 1);
	EXPECT_EQ(it.GetValue(), 0x21u * 10);
	EXPECT_EQ(EntriesOf(map), (Entries{{0x5, 0x21 * 10}, {0x20, 0x20 * 10}, {0x22, 0x22 * 10}, {0x23, 0x23 * 10}, {0x24, 0x24 * 10}}));

	it = map.FindFloor(0x22);
	ASSERT_TRUE(map.ChangeKey(it, 0x24));
	EXPECT_EQ(it.GetValue(), 0x22u * 10);
	EXPECT_EQ(EntriesOf(map), (Entries{{0x5, 0x21 * 10}, {0x20, 0x20 * 10}, {0x23, 0x23 * 10}, {0x24, 0x22 * 10}}));

	it = map.FindFloor(0x23);
	ASSERT_TRUE(map.ChangeKey(it, 0x23));
	EXPECT_EQ(EntriesOf(map).size(), 4u);
}

TEST_F(BurstTrieMapTest, ChangeKeyWithinABucketMovesTheEntryEitherWayOrReplacesANeighbour)
{
	const Entries even = {{0x20, 1}, {0x22, 2}, {0x24, 3}, {0x26, 4}, {0x28, 5}};
	Entries full;
	for (UInt key = 0x10; key < 0x30; key += 2)
		full.emplace_back(key, key);
	const struct
	{
		const char* _name;
		// A reference to one of the lists above, which must outlive the table.
		const Entries& _before;
		UInt _from;
		UInt _to;
		Entries _after;
	} cases[] = {
		{"up in place", even, 0x22, 0x23, {{0x20, 1}, {0x23, 2}, {0x24, 3}, {0x26, 4}, {0x28, 5}}},
		{"up past two", even, 0x22, 0x27, {{0x20, 1}, {0x24, 3}, {0x26, 4}, {0x27, 2}, {0x28, 5}}},
		{"up to the end", even, 0x20, 0x2f, {{0x22, 2}, {0x24, 3}, {0x26, 4}, {0x28, 5}, {0x2f, 1}}},
		{"up onto a key", even, 0x22, 0x26, {{0x20, 1}, {0x24, 3}, {0x26, 2}, {0x28, 5}}},
		{"up onto the last key", even, 0x20, 0x28, {{0x22, 2}, {0x24, 3}, {0x26, 4}, {0x28, 1}}},
		{"down in place", even, 0x26, 0x25, {{0x20, 1}, {0x22, 2}, {0x24, 3}, {0x25, 4}, {0x28, 5}}},
		{"down past two", even, 0x26, 0x21, {{0x20, 1}, {0x21, 4}, {0x22, 2}, {0x24, 3}, {0x28, 5}}},
		{"down to the front", even, 0x28, 0x1f, {{0x1f, 5}, {0x20, 1}, {0x22, 2}, {0x24, 3}, {0x26, 4}}},
		{"down onto the first key", even, 0x26, 0x20, {{0x20, 4}, {0x22, 2}, {0x24, 3}, {0x28, 5}}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		BurstTrieMap map;
		for (const auto& [key, value] : c._before)
			Insert(map, key, value);
		const BurstTrieMap::Bucket* bucket = map.FindFloor(c._from).GetBucket();
		Iterator it = map.FindFloor(c._from);
		ASSERT_TRUE(map.ChangeKey(it, c._to));
		ASSERT_FALSE(it.IsEnd());
		EXPECT_EQ(it.GetKey(), c._to);
		EXPECT_EQ(map.FindFloor(c._to).GetIndex(), it.GetIndex());
		EXPECT_EQ(EntriesOf(map), c._after);
		// Equal sizes mean that no other entry was replaced, and then the move has to stay in the
		// same bucket.
		if (c._after.size() == c._before.size())
		{
			EXPECT_EQ(it.GetBucket(), bucket) << "a move within the bucket";
		}
	}

	// In a full bucket the last key word is a key and moves like one.
	BurstTrieMap map;
	for (const auto& [key, value] : full)
		Insert(map, key, value);
	// The bucket holds the sixteen even keys from 0x10 to 0x2e. Changing a key adds no entry, so
	// it must not burst. Moving 0x2e down brings 0x2c into the last key word, and moving 0x10 up
	// to 0x3f writes a new key there; neither may be read as a count.
	Iterator it = map.FindFloor(0x2e);
	ASSERT_EQ(BurstTrieMap::GetEntryCount(it.GetBucket()), 16);
	ASSERT_TRUE(map.ChangeKey(it, 0x11));
	EXPECT_EQ(it.GetIndex(), 1);
	it = map.FindFloor(0x10);
	ASSERT_TRUE(map.ChangeKey(it, 0x3f));
	EXPECT_EQ(it.GetIndex(), 15);
	EXPECT_EQ(it.GetBucket()->_keys[15], 0x3fu);
	Entries expected(full.begin() + 1, full.end() - 1);
	expected.insert(expected.begin(), {0x11, 0x2e});
	expected.emplace_back(0x3f, 0x10);
	EXPECT_EQ(EntriesOf(map), expected);
	EXPECT_EQ(BurstTrieMap::GetEntryCount(it.GetBucket()), 16);
}

// For 1 to 15 entries the count word runs from -15 to -1, the top of the UInt range. A key from
// there in the sixteenth place would read as a count, so both ways of storing a key must refuse
// it.
TEST_F(BurstTrieMapTest, KeysAtTheCountWordsRangeAreRefusedAndChangeNothing)
{
	BurstTrieMap map;
	Insert(map, BurstTrieMap::KEY_LIMIT - 1, 1);
	Insert(map, 7, 9);
	const Entries before = EntriesOf(map);
	for (UInt key : {BurstTrieMap::KEY_LIMIT, TOP - 3, TOP})
	{
		SCOPED_TRACE(key);
		Bool inserted = true;
		EXPECT_TRUE(map.FindOrInsert(key, inserted).IsEnd());
		EXPECT_FALSE(inserted);
		Iterator it = map.FindFloor(7);
		EXPECT_FALSE(map.ChangeKey(it, key));
		EXPECT_EQ(EntriesOf(map), before);
	}
	EXPECT_EQ(map.FindFloor(TOP).GetKey(), BurstTrieMap::KEY_LIMIT - 1) << "lookups take any key";
}

// The state a failed burst must leave: the same entries in the same buckets.
struct Snapshot
{
	Entries _entries;
	std::vector<const BurstTrieMap::Bucket*> _buckets;

	explicit Snapshot(BurstTrieMap& map) : _entries(EntriesOf(map))
	{
		for (const auto& entry : _entries)
			_buckets.push_back(map.FindFloor(entry.first).GetBucket());
	}
	// Compares bucket addresses as well as entries, so a map rebuilt with equal contents in new
	// buckets does not pass.
	Bool operator==(const Snapshot&) const = default;
};

// The old bucket is used again, so a burst allocates its nodes plus its buckets less one. The
// first case makes 3 nodes and 2 buckets, 4 allocations; the second 1 node and 15 buckets, 15
// allocations; the third 1 node and 2 buckets, 2 allocations.
TEST_F(BurstTrieMapTest, AnAllocationFailureDuringABurstLeavesTheMapAsItWas)
{
	const struct
	{
		std::vector<UInt> _keys;
		UInt _newKey;
		Int _allocations;
	} cases[] = {
		{{0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100a, 0x100b, 0x100c, 0x100d, 0x100e, 0x100f},
			0x1010, 4},
		{{0x10, 0x11, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0}, 0x12, 15},
		{{0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10a, 0x10b, 0x10c, 0x10d, 0x10e, 0x10f}, 0x200, 2},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._newKey);
		BurstTrieMap map;
		for (UInt key : c._keys)
			Insert(map, key, key);
		const Snapshot before(map);
		const Int blocks = _system.GetLiveBlockCount();
		for (Int successes = 0; successes < c._allocations; ++successes)
		{
			SCOPED_TRACE(successes);
			// Refuses a single allocation after the given number of successes, so the loop hits
			// each allocation of the burst once. Later requests would succeed, which shows up code
			// that carries on after the failure.
			_system.FailOneAllocationAfter(successes);
			Bool inserted = true;
			const Iterator it = map.FindOrInsert(c._newKey, inserted);
			_system.StopFailing();
			EXPECT_TRUE(it.IsEnd());
			EXPECT_FALSE(inserted);
			EXPECT_EQ(_system.GetLiveBlockCount(), blocks);
			EXPECT_TRUE(Snapshot(map) == before);
		}
		const Int allocations = _system.GetAllocationCount();
		Insert(map, c._newKey, c._newKey);
		EXPECT_EQ(_system.GetAllocationCount() - allocations, c._allocations);
		EXPECT_EQ(map.GetCount(), 17);
	}
}

// When the slot of the key's digit count holds nothing at or below the key, the floor is the last
// entry of the nearest filled lower slot. For 0x12345 the slots 5, 4 and 3 are empty, and slot 2
// ends with 0x30. The _keys lists must be ascending, because upper_bound searches them for the
// entry that Next has to reach.
TEST_F(BurstTrieMapTest, FindFloorFromAnEmptyRootSlotEndsTheNearestLowerSlot)
{
	std::vector<UInt> burstSlot = {0x5};
	for (UInt key = 0x10; key <= 0x20; ++key)
		burstSlot.push_back(key);
	const struct
	{
		const char* _name;
		std::vector<UInt> _keys;
		UInt _key;
		Bool _found;
		UInt _floor;
	} cases[] = {
		{"a bucket below", {0x5, 0x20, 0x30}, 0x12345, true, 0x30},
		{"a burst node below", burstSlot, 0x1000, true, 0x20},
		{"empty slots between", {0x7}, UInt(1) << 62, true, 0x7},
		{"nothing below", {0x1000, 0x2000}, 0x100, false, 0},
		{"the key 0 alone", {0}, 0xabc, true, 0},
		{"below the key 0", {1}, 0, false, 0},
		{"all keys of its slot above", {0x5, 0x200}, 0x150, true, 0x5},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		BurstTrieMap map;
		for (UInt key : c._keys)
			Insert(map, key, key + 1);
		const Iterator floor = map.FindFloor(c._key);
		ASSERT_EQ(floor.IsEnd(), !c._found);
		if (!c._found)
			continue;
		EXPECT_EQ(floor.GetKey(), c._floor);
		EXPECT_EQ(floor.GetValue(), c._floor + 1);
		EXPECT_EQ(floor.GetRootSlot(), BurstTrieMap::GetDigitCount(c._floor));
		// The path must lead on to the next entry.
		const auto next = std::upper_bound(c._keys.begin(), c._keys.end(), c._floor);
		const Iterator after = map.Next(floor);
		ASSERT_EQ(after.IsEnd(), next == c._keys.end());
		if (!after.IsEnd())
		{
			EXPECT_EQ(after.GetKey(), *next);
		}
	}
}

// An entry is a range with both ends included. _before is built with AddRange and compared before
// the operation, so its ranges must be ascending and must neither overlap nor touch. GoogleTest
// makes the test name from _name, which therefore has to be unique and free of spaces.
struct RangeCase
{
	const char* _name;
	Entries _before;
	Bool _add;
	UInt _first;
	UInt _last;
	Entries _after;
};

class BurstTrieRangeTest : public BurstTrieMapTest, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P(BurstTrieRangeTest, GivesDisjointNonTouchingRanges)
{
	const RangeCase& c = GetParam();
	BurstTrieMap map;
	for (const auto& [first, last] : c._before)
		ASSERT_TRUE(AddRange(map, first, last));
	ASSERT_EQ(EntriesOf(map), c._before);
	EXPECT_TRUE(c._add ? AddRange(map, c._first, c._last) : RemoveRange(map, c._first, c._last));
	EXPECT_EQ(EntriesOf(map), c._after);
}

// Ranges that touch become one: 100 to 199 joins 0 to 99, while 101 to 120 stays apart because 100
// is missing. Adding 0 to 29 swallows 10 to 19, touches 30 and so ends at 39. Removing from the
// middle leaves two ranges. Cases with TOP watch for last + 1 wrapping to 0, and a range whose
// last lies below its first changes nothing and still reports success.
const RangeCase rangeCases[] = {
	{"AddTouchingAbove", {{0, 99}}, true, 100, 199, {{0, 199}}},
	{"AddBridgingTwo", {{0, 199}, {300, 399}}, true, 150, 350, {{0, 399}}},
	{"AddTouchingBelow", {{100, 199}}, true, 0, 99, {{0, 199}}},
	{"AddInsideOne", {{0, 99}}, true, 10, 20, {{0, 99}}},
	{"AddApart", {{0, 99}}, true, 101, 120, {{0, 99}, {101, 120}}},
	{"AddSwallowingSeveral", {{10, 19}, {30, 39}, {50, 59}, {70, 79}}, true, 5, 60, {{5, 60}, {70, 79}}},
	{"AddReachingTheNextStart", {{10, 19}, {30, 39}}, true, 0, 29, {{0, 39}}},
	{"AddExtendingFloorOverOthers", {{0, 9}, {20, 29}, {40, 49}}, true, 5, 39, {{0, 49}}},
	{"AddAcrossDigitCounts", {{0x8, 0xf}, {0x100, 0x1ff}, {0x10000, 0x10010}}, true, 0x10, 0xffff, {{0x8, 0x10010}}},
	{"AddUpToTheTop", {{0, 9}}, true, 20, TOP, {{0, 9}, {20, TOP}}},
	{"AddBackwardsDoesNothing", {{0, 99}}, true, 300, 200, {{0, 99}}},
	{"RemoveMiddle", {{0, 99}}, false, 50, 59, {{0, 49}, {60, 99}}},
	{"RemoveAll", {{0, 99}}, false, 0, 99, {}},
	{"RemoveHead", {{0, 99}}, false, 0, 9, {{10, 99}}},
	{"RemoveTail", {{0, 99}}, false, 90, 150, {{0, 89}}},
	{"RemoveTailUpToItsEnd", {{0, 99}, {200, 299}}, false, 50, 99, {{0, 49}, {200, 299}}},
	{"RemoveTailUpToItsEndInTheSameBucket", {{0x10, 0x1f}, {0x30, 0x3f}}, false, 0x35, 0x3f, {{0x10, 0x1f}, {0x30, 0x34}}},
	{"RemoveTailUpToItsEndPastAnEmptySlot", {{0x5, 0x3fff}}, false, 0x100, 0x3fff, {{0x5, 0xff}}},
	{"RemoveHeadAcrossDigitCounts", {{0xff0, 0x1fff}, {0x3000, 0x3fff}}, false, 0xff0, 0xfff, {{0x1000, 0x1fff}, {0x3000, 0x3fff}}},
	{"RemoveWholeFirstRange", {{0, 9}, {20, 29}}, false, 0, 9, {{20, 29}}},
	{"RemoveAcrossSeveral", {{0, 9}, {20, 29}, {40, 49}, {60, 69}}, false, 5, 45, {{0, 4}, {46, 49}, {60, 69}}},
	{"RemoveCoveringSeveral", {{10, 19}, {30, 39}}, false, 0, 100, {}},
	{"RemoveGap", {{0, 9}, {20, 29}}, false, 10, 19, {{0, 9}, {20, 29}}},
	{"RemoveFromTheTop", {{0, TOP}}, false, 0x1000, TOP, {{0, 0xfff}}},
	{"RemoveBackwardsDoesNothing", {{0, 99}}, false, 60, 50, {{0, 99}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BurstTrieRangeTest, ::testing::ValuesIn(rangeCases),
	[](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param._name); });

// The first number of a range is a key and must be below KEY_LIMIT; the last is a value and may go
// up to TOP. Removing 5 to limit - 1 from 0 to TOP would need a new range starting at limit, so it
// is refused as a whole. Removing limit to TOP only shortens the range, and adding limit + 4 to
// TOP inside it needs no new key, so both succeed.
TEST_F(BurstTrieMapTest, RangeOperationsRefuseFirstBytesAtTheCountWordsRange)
{
	const UInt limit = BurstTrieMap::KEY_LIMIT;
	const struct
	{
		Entries _before;
		Bool _add;
		UInt _first;
		UInt _last;
		Bool _result;
		Entries _after;
	} cases[] = {
		{{}, true, limit, TOP, false, {}},
		{{{0, 9}}, true, limit - 1, TOP, true, {{0, 9}, {limit - 1, TOP}}},
		{{{0, TOP}}, true, limit + 4, TOP, true, {{0, TOP}}},
		{{{0, TOP}}, false, 5, limit - 1, false, {{0, TOP}}},
		{{{10, TOP}}, false, 0, limit - 1, false, {{10, TOP}}},
		{{{10, TOP}}, false, 0, limit - 2, true, {{limit - 1, TOP}}},
		{{{0, 9}, {20, TOP}}, false, 5, limit, false, {{0, 9}, {20, TOP}}},
		{{{0, TOP}}, false, limit, TOP, true, {{0, limit - 1}}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::to_string(c._first) + (c._add ? " add" : " remove"));
		BurstTrieMap map;
		for (const auto& [first, last] : c._before)
			ASSERT_TRUE(AddRange(map, first, last));
		EXPECT_EQ(c._add ? AddRange(map, c._first, c._last) : RemoveRange(map, c._first, c._last), c._result);
		EXPECT_EQ(EntriesOf(map), c._after);
	}
}

TEST_F(BurstTrieMapTest, ASplitWhoseTailCannotBurstItsBucketInLeavesTheRangesAsTheyWere)
{
	// Sixteen ranges fill the bucket of three-digit first bytes; the tail of
	// the split range bursts it twice (two nodes and fifteen buckets).
	BurstTrieMap map;
	for (UInt first = 0x100; first < 0x200; first += 0x10)
		ASSERT_TRUE(AddRange(map, first, first + 9));
	const Snapshot before(map);
	const Int blocks = _system.GetLiveBlockCount();
	// The keys share the digit 1, so the first node has one child; the second digits run from 0 to
	// f and need sixteen buckets, one of them the old bucket. That makes 2 + 15 = 17.
	constexpr Int ALLOCATIONS = 17;
	for (Int successes = 0; successes < ALLOCATIONS; ++successes)
	{
		SCOPED_TRACE(successes);
		_system.FailOneAllocationAfter(successes);
		// Splits 0x1f0 to 0x1f9 into 0x1f0 to 0x1f2 and a tail from 0x1f5 to 0x1f9. If the tail
		// cannot be stored, the front must not stay shortened, or the tail's numbers would be
		// lost.
		const Bool done = RemoveRange(map, 0x1f3, 0x1f4);
		_system.StopFailing();
		EXPECT_FALSE(done);
		EXPECT_EQ(_system.GetLiveBlockCount(), blocks);
		EXPECT_TRUE(Snapshot(map) == before);
	}
	const Int allocations = _system.GetAllocationCount();
	ASSERT_TRUE(RemoveRange(map, 0x1f3, 0x1f4));
	EXPECT_EQ(_system.GetAllocationCount() - allocations, ALLOCATIONS);
	Entries expected = before._entries;
	expected.back() = {0x1f0, 0x1f2};
	expected.emplace_back(0x1f5, 0x1f9);
	EXPECT_EQ(EntriesOf(map), expected);
}

// The naive range set: sorted and merged anew on every change, in a second
// buffer so that steps do not allocate.
class RangeOracle
{
public:
	// Puts the range in its sorted place, then merges in one pass from the left: 10 to 19 joins 0
	// to 9 because 10 <= 9 + 1. The test for TOP comes first, since TOP + 1 wraps to 0. The caller
	// must make sure that first is not above last.
	void Add(UInt first, UInt last)
	{
		_ranges.insert(std::lower_bound(_ranges.begin(), _ranges.end(), std::make_pair(first, last)), {first, last});
		_scratch.clear();
		for (const auto& range : _ranges)
		{
			if (!_scratch.empty() && (_scratch.back().second == TOP || range.first <= _scratch.back().second + 1))
				_scratch.back().second = std::max(_scratch.back().second, range.second);
			else
				_scratch.push_back(range);
		}
		_ranges.swap(_scratch);
	}

	// Keeps what sticks out on either side: 0 to 99 less 50 to 59 gives 0 to 49 and 60 to 99.
	// Neither first - 1 nor last + 1 can wrap, because from < first means first is above 0 and to
	// > last means last is below TOP.
	void Remove(UInt first, UInt last)
	{
		_scratch.clear();
		for (const auto& [from, to] : _ranges)
		{
			if (to < first || from > last)
			{
				_scratch.emplace_back(from, to);
				continue;
			}
			if (from < first)
				_scratch.emplace_back(from, first - 1);
			if (to > last)
				_scratch.emplace_back(last + 1, to);
		}
		_ranges.swap(_scratch);
	}

	// The range with the greatest first byte not above key, if any.
	const std::pair<UInt, UInt>* Floor(UInt key) const
	{
		// Pairs compare by first number and then by last. With TOP as the second part, a range
		// that starts exactly at key still sorts at or before the search value and is found as the
		// floor. The result points into _ranges, so it has to be used before the next Add or
		// Remove.
		auto it = std::upper_bound(_ranges.begin(), _ranges.end(), std::make_pair(key, TOP));
		return it == _ranges.begin() ? nullptr : &*(it - 1);
	}

	const Entries& GetRanges() const { return _ranges; }

private:
	Entries _ranges;
	Entries _scratch;
};

// What is wrong with the map's ranges, or null when they are disjoint, do
// not touch and are exactly the expected ones. Cheap enough for every step.
const char* CompareRanges(BurstTrieMap& map, const Entries& expected)
{
	if (map.GetCount() != Int(expected.size()))
		return "the count differs";
	size_t i = 0;
	for (Iterator it = map.Begin(); !it.IsEnd(); it = map.Next(it), ++i)
	{
		if (i >= expected.size())
			return "more ranges than expected";
		// The range before has already been found equal to expected[i - 1], so its end can be
		// taken from there.
		if (i > 0 && it.GetKey() <= expected[i - 1].second + 1)
			return "ranges overlap or touch";
		if (it.GetKey() != expected[i].first || it.GetValue() != expected[i].second)
			return "a range differs";
	}
	return i == expected.size() ? nullptr : "fewer ranges than expected";
}

TEST_F(BurstTrieMapTest, ChunksCutForwardsOrBackwardsThroughBurstsAndMergesMatchTheOracle)
{
	// Each pass cuts one part out of every chunk, in ascending or descending
	// chunk order: splits that burst buckets at either end, front cuts, end
	// cuts and whole ranges erased until nodes merge. The first allocation of
	// every step is refused once and must leave the ranges as they were.
	constexpr UInt CHUNK = 0x40;
	constexpr UInt CHUNKS = 128;
	// In numbers the parts are 0x20 to 0x3f, 0 to 0xf, 0x18 to 0x1f and 0x10 to 0x17, which
	// together make up a chunk of 0x40. The first pass splits the long range, the second moves the
	// start of each remaining piece to 0x10, the third shortens it to end at 0x17, and the fourth
	// removes it, so the map ends empty.
	const std::pair<UInt, UInt> parts[] = {{CHUNK / 2, CHUNK - 1}, {0, CHUNK / 4 - 1}, {3 * CHUNK / 8, CHUNK / 2 - 1}, {CHUNK / 4, 3 * CHUNK / 8 - 1}};
	for (Bool backwards : {false, true})
	{
		SCOPED_TRACE(backwards ? "backwards" : "forwards");
		BurstTrieMap map;
		RangeOracle oracle;
		ASSERT_TRUE(AddRange(map, 0, CHUNK * CHUNKS - 1));
		oracle.Add(0, CHUNK * CHUNKS - 1);
		Int failures = 0;
		for (const auto& [from, to] : parts)
		{
			for (UInt step = 0; step < CHUNKS; ++step)
			{
				const UInt chunk = backwards ? CHUNKS - 1 - step : step;
				const UInt first = chunk * CHUNK + from;
				const UInt last = chunk * CHUNK + to;
				_system.FailOneAllocationAfter(0);
				const Bool done = RemoveRange(map, first, last);
				_system.StopFailing();
				// A step that allocates nothing succeeds in spite of the refusal. One that fails
				// must match the oracle from before the step and then succeed when tried again.
				if (!done)
				{
					++failures;
					const char* fault = CompareRanges(map, oracle.GetRanges());
					ASSERT_EQ(fault, nullptr) << "refused at " << std::hex << first;
					ASSERT_TRUE(RemoveRange(map, first, last));
				}
				oracle.Remove(first, last);
				const char* fault = CompareRanges(map, oracle.GetRanges());
				ASSERT_EQ(fault, nullptr) << "at " << std::hex << first << "\nmap:    " << ::testing::PrintToString(EntriesOf(map));
			}
		}
		EXPECT_GT(failures, 0);
		EXPECT_EQ(map.GetCount(), 0);
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}
}

TEST_F(BurstTrieMapTest, RangeOperationsMatchANaiveOracleAndLoseNothingWhenMemoryRunsOut)
{
	std::mt19937_64 random(0x52);
	BurstTrieMap map;
	RangeOracle oracle;
	Int failures = 0;
	for (Int step = 0; step < 100000; ++step)
	{
		// The second window is 2^20 wide and centred on 2^63, so its keys have sixteen digits and
		// cross from leading digit 7 to 8.
		const UInt base = random() % 2 ? 0 : (UInt(1) << 63) - (UInt(1) << 19);
		const UInt first = base + random() % (UInt(1) << 20);
		const Int kind = Int(random() % 5);
		// Usual removals reach up to 32 times as far as usual additions, so they often take
		// several ranges at once. One step in eight uses the long reach whatever its kind.
		const UInt span = kind >= 2 ? 0x8000 : 0x400;
		UInt last = first + (random() % 8 == 0 ? random() % 0x8000 : random() % span);
		// Now and then last is put 1 to 15 below first. Such a call must change nothing, so the
		// oracle is left alone. The test for 16 keeps the subtraction from wrapping.
		if (random() % 64 == 0 && first >= 16)
			last = first - 1 - random() % 15;
		const Bool inject = random() % 3 == 0;
		if (inject)
			_system.FailOneAllocationAfter(Int(random() % 3));
		Bool done = true;
		if (kind < 2)
		{
			done = AddRange(map, first, last);
			if (done && last >= first)
				oracle.Add(first, last);
		}
		else if (kind < 4)
		{
			done = RemoveRange(map, first, last);
			if (done && last >= first)
				oracle.Remove(first, last);
		}
		else
		{
			const Iterator floor = map.FindFloor(first);
			const auto* expected = oracle.Floor(first);
			ASSERT_EQ(floor.IsEnd(), expected == nullptr) << "step " << step;
			if (expected)
			{
				ASSERT_EQ(std::make_pair(floor.GetKey(), floor.GetValue()), *expected) << "step " << step;
			}
		}
		_system.StopFailing();
		// A failure is accepted only in a step with an injected refusal. The oracle did not take
		// that step, so the comparison below also proves that the map was left unchanged.
		if (!done)
		{
			ASSERT_TRUE(inject) << "step " << step << " failed without a refused allocation";
			++failures;
		}
		const char* fault = CompareRanges(map, oracle.GetRanges());
		ASSERT_EQ(fault, nullptr) << "step " << step << ": " << fault << "\nmap:    " << ::testing::PrintToString(EntriesOf(map))
								  << "\noracle: " << ::testing::PrintToString(oracle.GetRanges());
	}
	EXPECT_GT(failures, 100) << "the injected failures reached the map";
	map.Reset();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo
