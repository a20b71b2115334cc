// Two threads publishing into one chain of an InsertOnlyMap at the same
// moment: equal keys end as one node, different keys both stay.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "implementation/insertonlymap.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

struct CountedNode : InsertOnlyLink
{
	Int _key;
};

std::atomic<Int> madeNodes{0};
std::atomic<Int> discardedNodes{0};

void FreeCountedNode(InsertOnlyLink* link)
{
	delete static_cast<CountedNode*>(link);
}

void DiscardCountedNode(InsertOnlyLink* link)
{
	++discardedNodes;
	FreeCountedNode(link);
}

// Both threads start together and each inserts its key; returns how many
// nodes each thread saw made by itself.
Int RaceTwoInserts(InsertOnlyMap& map, const Int (&keys)[2])
{
	std::atomic<Int> ready{0};
	std::atomic<Int> created{0};
	const auto insert = [&](Int key) {
		++ready;
		while (ready.load() < 2)
		{
		}
		// Equal keys share a hash; the others land in one bucket of 32.
		const UInt hash = UInt(key) * 32;
		const InsertOnlyMap::Inserted inserted = map.FindOrInsert(
			hash, [key](const InsertOnlyLink* link) { return static_cast<const CountedNode*>(link)->_key == key; },
			[key](InsertOnlyLink*& made) -> ErrorMarker {
				++madeNodes;
				auto* node = new CountedNode();
				node->_key = key;
				made = node;
				return nullptr;
			},
			&DiscardCountedNode);
		if (inserted._created)
			++created;
		EXPECT_EQ(static_cast<const CountedNode*>(inserted._node)->_key, key);
	};
	std::thread first(insert, keys[0]);
	std::thread second(insert, keys[1]);
	first.join();
	second.join();
	return created.load();
}

TEST(InsertOnlyMapRaceTest, EqualKeysEndAsOneNodeAndDifferentKeysInOneBucketBothStay)
{
	constexpr Int ROUNDS = 100;
	testkit::TestSystemMethodTable allocator;
	InsertOnlyMap map;
	madeNodes = 0;
	discardedNodes = 0;
	for (Int round = 0; round < ROUNDS; ++round)
	{
		const Int key = 3 * round;
		EXPECT_EQ(RaceTwoInserts(map, {key, key}), 1) << round;
		EXPECT_EQ(RaceTwoInserts(map, {key + 1, key + 2}), 2) << round;
	}
	EXPECT_EQ(map.GetCount(), 3 * ROUNDS);
	EXPECT_EQ(map.GetBucketCount(), InsertOnlyMap::FIRST_BUCKET_COUNT);
	EXPECT_EQ(madeNodes.load(), 3 * ROUNDS + discardedNodes.load()) << "every losing node was discarded";
	Int nodes = 0;
	map.ForEach([&nodes](InsertOnlyLink*) { return ++nodes > 0; });
	EXPECT_EQ(nodes, 3 * ROUNDS);
	map.Clear(&FreeCountedNode);
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo
