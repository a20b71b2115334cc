/*
 * Checks the concurrent map's fixed bucket count, its behaviour when several threads insert equal
 * keys, and its result when memory runs out. The test method table supplies the memory, so live
 * block counts show whether nodes, key texts and the table are given back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tarvo/concurrenthashmap.h"
#include "tarvo/countedblock.h"
#include "tarvo/id.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

TEST(ConcurrentHashMapTest, BucketCountIsAFixedPowerOfTwo)
{
	// A requested size is rounded up to a power of two, so 1000 becomes 1024; without a request it
	// is 32.
	EXPECT_EQ((ConcurrentHashMap<Int, Int>(1000).GetBucketCount()), 1024);
	EXPECT_EQ((ConcurrentHashMap<Int, Int>().GetBucketCount()), 32);
}

// Every thread inserts the same keys (counted texts, moved in): each key ends
// with exactly one node, and every losing node freed its own text.
TEST(ConcurrentHashMapTest, RacingInsertsOfOneKeyLeaveOneNode)
{
	testkit::TestSystemMethodTable system;
	constexpr Int KEYS = 500;
	constexpr Int THREADS = 6;
	{
		// With 500 keys in 64 buckets, nodes have to share buckets, so inserts of different keys
		// compete as well.
		ConcurrentHashMap<Id, Int> map(64);
		std::atomic<Int> wins{0};
		std::vector<std::thread> threads;
		for (Int t = 0; t < THREADS; ++t)
		{
			threads.emplace_back([&map, &wins, t] {
				for (Int k = 0; k < KEYS; ++k)
				{
					Id key;
					EXPECT_TRUE(key.Init(("key" + std::to_string(k)).c_str(), true));
					Bool created = false;
					auto result = map.FindOrInsert(std::move(key), t, created);
					ASSERT_NE(result._node, nullptr);
					if (created)
						wins.fetch_add(1);
				}
			});
		}
		for (std::thread& thread : threads)
			thread.join();
		EXPECT_EQ(wins.load(), KEYS);
		EXPECT_EQ(map.GetCount(), KEYS);
		EXPECT_EQ(map.GetBucketCount(), 64) << "never grows";
		for (Int k = 0; k < KEYS; ++k)
		{
			auto* node = map.Find(Id(("key" + std::to_string(k)).c_str()));
			ASSERT_NE(node, nullptr);
			// The count word moves in steps of 8, so 8 means that the node is the sole owner of
			// its text.
			EXPECT_EQ(CountedBlockHeader::Of(node->GetKey().GetCString())->_countWord, 8u);
		}
		// A node and a text per key, and the table.
		EXPECT_EQ(system.GetLiveBlockCount(), 2 * KEYS + 1);
		map.Clear();
		EXPECT_EQ(system.GetLiveBlockCount(), 0) << "clear releases keys and values";
		EXPECT_EQ(map.GetCount(), 0);
	}
}

TEST(ConcurrentHashMapTest, OutOfMemoryGivesAnErrorAndNoNode)
{
	testkit::TestSystemMethodTable system;
	ConcurrentHashMap<Int, Int> map;
	// An insert into the new map needs the table and a node. The first pass fails the first
	// allocation; the second lets one succeed and fails the next.
	for (Int successes = 0; successes < 2; ++successes)
	{
		system.FailAllocationsAfter(successes);
		// Starts as true, so the later check proves that a failed insert writes false.
		Bool created = true;
		auto result = map.FindOrInsert(Int(1), Int(2), created);
		system.StopFailing();
		EXPECT_NE(result._error, nullptr);
		EXPECT_EQ(result._node, nullptr);
		EXPECT_FALSE(created);
	}
	EXPECT_EQ(map.GetCount(), 0);
}

} // namespace
} // namespace tarvo
