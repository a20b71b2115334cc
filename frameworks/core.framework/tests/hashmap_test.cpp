/*
 * Checks a chained hash map against exact bucket counts, iteration orders and allocation counts,
 * and against a std::unordered_set. FindOrInsert gives the present node or links a new one at the
 * head of its bucket's chain, and may then grow the table. Rehash relinks the same nodes, so
 * pointers to them stay good. Iteration follows a list of the used buckets; when a bucket runs
 * empty, the last one in the list takes its place, which is why the expected orders are often not
 * those of insertion. The fixture's _system counts blocks and can make chosen allocations fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "countedtestobject.h"
#include "tarvo/hashmap.h"
#include "tarvo/id.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

using containertest::CountOf;
using containertest::NewTestObject;
using containertest::TestRef;

class HashMapTest : public ::testing::Test
{
protected:
	template <typename MAP>
	static std::vector<Int> KeysInIterationOrder(MAP& map)
	{
		std::vector<Int> keys;
		for (auto& node : map)
			keys.push_back(Int(node.GetKey()));
		return keys;
	}

	// Each test gets a fresh one with the fixture. The maps are locals of the test bodies, so they
	// free their blocks while it still exists.
	testkit::TestSystemMethodTable _system;
};

TEST_F(HashMapTest, IntegerAndPointerKeysHashByTheMix)
{
	const struct
	{
		UInt _key;
		// Higher bits are folded into the low ones that pick the bucket: 0x1000 gives 0x1121,
		// while 0 and 1 stay as they are. A pointer hashes like the integer of its address.
		UInt _hash;
	} cases[] = {{0, 0}, {1, 1}, {0x1000, 0x1121}, {0x12345678, 0x133249b7}, {0xdeadbeef, 0xd2f71cf0}};
	for (const auto& c : cases)
	{
		EXPECT_EQ(DefaultHash<UInt>::Hash(c._key), c._hash) << std::hex << c._key;
		EXPECT_EQ(DefaultHash<const void*>::Hash(reinterpret_cast<const void*>(c._key)), c._hash);
	}
}

TEST_F(HashMapTest, IdKeysHashByTheirWordWithoutTheHeapBit)
{
	Id counted;
	ASSERT_TRUE(counted.Init("tarvo.Object#1", true));
	ASSERT_TRUE(counted.IsCounted());
	// A counted Id has one more bit in its word than a literal of the same text. The hash leaves
	// it out, so either form of the key finds the entry.
	EXPECT_EQ(DefaultHash<Id>::Hash(counted), Id("tarvo.Object#1").GetWord());

	HashMap<Id, Int> map;
	Bool created = false;
	// "Aa" and "BB" have the same hash and so share a chain; only comparing the keys tells them
	// apart.
	map.FindOrInsert(Id("Aa"), created)._node->_value = 1;
	ASSERT_NE((map.FindOrInsert(Id("BB"), created))._node, nullptr);
	EXPECT_TRUE(created);
	EXPECT_EQ(Id("Aa").GetHashCode(), Id("BB").GetHashCode());
	EXPECT_EQ(map.GetCount(), 2);
	EXPECT_EQ(map.Find(Id("Aa"))->_value, 1);
	EXPECT_NE(map.Find(Id("BB")), map.Find(Id("Aa")));
	EXPECT_EQ(map.Find("Aa"), map.Find(Id("Aa"))) << "a text finds its Id";
}

TEST_F(HashMapTest, TableSizesFollowTheLoadFactor)
{
	HashMap<Int, Int> map;
	Bool created = false;
	ASSERT_NE((map.FindOrInsert(Int(0), created))._node, nullptr);
	EXPECT_EQ(map.GetBucketCount(), 64);
	// The threshold is the load factor times the bucket count, rounded down: 64 * 0.65 is 41.6,
	// and 128 * 0.65 is 83.2.
	EXPECT_EQ(map.GetThreshold(), 41);
	for (Int k = 1; k < 41; ++k)
		ASSERT_NE((map.FindOrInsert(k, created))._node, nullptr);
	EXPECT_EQ(map.GetBucketCount(), 64) << "41 entries";
	ASSERT_NE((map.FindOrInsert(Int(41), created))._node, nullptr);
	EXPECT_EQ(map.GetBucketCount(), 128) << "the insertion made while 41 were present";
	EXPECT_EQ(map.GetThreshold(), 83);

	// A load factor of 0 turns growth off: the first table of 32 buckets takes all 1000 keys in
	// ever longer chains.
	HashMap<Int, Int> fixed(0.0);
	for (Int k = 0; k < 1000; ++k)
		ASSERT_NE((fixed.FindOrInsert(k, created))._node, nullptr);
	EXPECT_EQ(fixed.GetBucketCount(), 32);
	EXPECT_EQ(fixed.GetCount(), 1000);

	const struct
	{
		Float64 _loadFactor;
		Int _hint;
		Int _buckets;
	} hints[] = {{0.65, 65, 128}, {0.65, 0, 4}, {0.65, 100, 256}, {0.0, 1000, 1024}, {0.5, 30, 64}};
	// The hint is divided by the load factor and taken up to a power of two: 65 / 0.65 is 100,
	// giving 128, and 100 / 0.65 is about 154, giving 256. Without a load factor the hint itself
	// is rounded, 1000 to 1024. A hint of 0 still gives 4 buckets.
	for (const auto& h : hints)
	{
		HashMap<Int, Int> hinted(h._loadFactor);
		ASSERT_TRUE(hinted.SetCapacityHint(h._hint));
		EXPECT_EQ(hinted.GetBucketCount(), h._buckets) << h._loadFactor << " " << h._hint;
	}
}

TEST_F(HashMapTest, PresentKeyGivesTheExistingNode)
{
	HashMap<Int, Int> map;
	Bool created = false;
	auto* node = map.FindOrInsert(Int(7), created)._node;
	ASSERT_TRUE(created);
	node->_value = 70;
	// created is still true from the first call, so the second one has to write false itself. A
	// present key is no error.
	auto result = map.FindOrInsert(Int(7), created);
	EXPECT_FALSE(created);
	EXPECT_EQ(result._error, nullptr);
	EXPECT_EQ(result._node, node);
	EXPECT_EQ(map.GetCount(), 1);
}

TEST_F(HashMapTest, RehashReversesChainsAndNeverMovesANode)
{
	HashMap<Id, Int> map;
	Bool created = false;
	auto* aa = map.FindOrInsert(Id("Aa"), created)._node;
	auto* bb = map.FindOrInsert(Id("BB"), created)._node;
	std::vector<const char*> order;
	for (auto& node : map)
		order.push_back(node.GetKey().GetCString());
	// The newest node heads the chain, so "BB" comes first. The vectors compare the pointers, not
	// the characters.
	EXPECT_EQ(order, (std::vector<const char*>{bb->_key.GetCString(), aa->_key.GetCString()}));
	EXPECT_EQ(bb->_next, aa);
	// Nodes are taken from the head of the old chain and pushed at the head of the new one, which
	// turns the shared chain round.
	ASSERT_TRUE(map.Rehash(128));
	EXPECT_EQ(aa->_next, bb) << "the chain comes out reversed";
	EXPECT_EQ(bb->_next, nullptr);
	for (Int k = 0; k < 200; ++k)
		ASSERT_NE((map.FindOrInsert(Id(std::to_string(k).c_str()), created))._node, nullptr);
	// With 202 entries the table passes the thresholds 83 of 128 buckets and 166 of 256, and stops
	// at 512.
	EXPECT_EQ(map.GetBucketCount(), 512);
	EXPECT_EQ(map.Find(Id("Aa")), aa);
	EXPECT_EQ(map.Find(Id("BB")), bb);
	EXPECT_EQ(map.Find(Id("Aa"))->GetKey().GetCString(), aa->_key.GetCString());
	EXPECT_FALSE(map.Rehash(100)) << "not a power of two";
}

TEST_F(HashMapTest, ErasingTheOnlyEntryOfAMiddleBucketMovesTheLastBucketIn)
{
	HashMap<Int, Int> map;
	Bool created = false;
	for (Int k = 1; k <= 4; ++k)
		ASSERT_NE((map.FindOrInsert(k, created))._node, nullptr); // keys below 16 hash to themselves
	EXPECT_EQ(KeysInIterationOrder(map), (std::vector<Int>{1, 2, 3, 4}));
	EXPECT_TRUE(map.Erase(Int(2)));
	// The bucket of 4 was last in the list and takes the place of the bucket of 2; closing the gap
	// by shifting would give 1, 3, 4.
	EXPECT_EQ(KeysInIterationOrder(map), (std::vector<Int>{1, 4, 3}));
	EXPECT_FALSE(map.Erase(Int(2)));
	EXPECT_FALSE(map.Erase(Int(66))) << "same bucket as 2, absent";
	EXPECT_EQ(map.GetCount(), 3);
	// A newly used bucket goes to the end of the list.
	ASSERT_NE((map.FindOrInsert(Int(5), created))._node, nullptr);
	EXPECT_EQ(KeysInIterationOrder(map), (std::vector<Int>{1, 4, 3, 5}));
}

TEST_F(HashMapTest, ABucketMovedInTheUsedListStillFindsItsKeys)
{
	HashMap<Int, Int> map;
	Bool created = false;
	for (Int k : {1, 2, 3, 4, 69, 70})
		map.FindOrInsert(k, created)._node->_value = k; // 69 and 70 share the buckets of 1 and 2
	EXPECT_TRUE(map.Erase(Int(3))) << "the bucket of 4 moves in";
	// 2 is still in this bucket, so it keeps its place in the list; only the next erasure empties
	// it.
	EXPECT_TRUE(map.Erase(Int(70)));
	EXPECT_TRUE(map.Erase(Int(2))) << "the bucket of 4 moves again";
	for (Int k : {1, 4, 69})
	{
		ASSERT_NE(map.Find(k), nullptr) << k;
		EXPECT_EQ(map.Find(k)->_value, k);
		EXPECT_EQ(map.Locate(map.Find(k)).GetNode(), map.Find(k));
	}
	auto it = map.Locate(map.Find(Int(4)));
	// The bucket of 4 began at place 3, moved to 2 and then to 1, behind the bucket of 1 and 69 at
	// place 0. Locate gives the right iterator only if each move was recorded.
	EXPECT_EQ(it.GetPosition(), 1);
	it = map.Erase(it);
	EXPECT_EQ(map.Find(Int(4)), nullptr);
	EXPECT_EQ(KeysInIterationOrder(map), (std::vector<Int>{69, 1}));
}

// Random inserts and erasures across every growth, checked against a plain set.
TEST_F(HashMapTest, InsertsAndErasuresAcrossGrowthMatchASet)
{
	// The key is a number below 3000 times the multiplier, shifted left. A shift of 40 leaves the
	// low 40 bits zero, so the keys differ only above them; the load factor 0.0 holds the table at
	// 32 buckets.
	const struct
	{
		const char* _name;
		Float64 _loadFactor;
		UInt _multiplier;
		Int _shift;
	} cases[] = {
		{"sequential", 0.65, 1, 0},
		{"spread", 0.65, 0x9e3779b97f4a7c15ULL, 0},
		{"high bits only", 0.65, 1, 40},
		{"crowded chains", 0.0, 0x2545f4914f6cdd1dULL, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		HashMap<UInt, UInt> map(c._loadFactor);
		std::unordered_set<UInt> model;
		// A fixed seed repeats the same steps in each run. It must not be zero, since the shifts
		// and xors below would then give zero for ever.
		UInt x = 88172645463325252ULL;
		for (Int step = 0; step < 6000; ++step)
		{
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			const UInt key = (x % 3000 * c._multiplier) << c._shift;
			Bool created = false;
			if (x % 5 < 3)
			{
				auto result = map.FindOrInsert(key, created);
				ASSERT_NE(result._node, nullptr);
				ASSERT_EQ(created, model.insert(key).second) << key;
				// The value follows from the key, so the walk below notices a node that carries
				// another key's value.
				result._node->_value = ~key;
			}
			else
			{
				ASSERT_EQ(map.Erase(key), model.erase(key) == 1) << key;
			}
			ASSERT_EQ(map.GetCount(), Int(model.size()));
		}
		// 31 stands for the table that cannot grow: its 32 buckets just pass.
		EXPECT_GT(map.GetBucketCount(), c._loadFactor > 0 ? 1024 : 31);
		// Goes over the whole key range, so absent keys are looked up as well as present ones.
		for (UInt i = 0; i < 3000; ++i)
		{
			const UInt key = (i * c._multiplier) << c._shift;
			const auto* node = map.Find(key);
			ASSERT_EQ(node != nullptr, model.count(key) == 1) << key;
			if (node)
			{
				EXPECT_EQ(node->_value, ~key);
			}
		}
		Int visited = 0;
		for (auto& node : map)
			visited += Int(model.count(node.GetKey()));
		EXPECT_EQ(visited, Int(model.size()));
	}
}

// Logs destruction, to show the value goes before the key.
struct LoggedKey
{
	Int _key;
	std::string* _log;
	LoggedKey(Int key, std::string* log) : _key(key), _log(log) {}
	// The copy in the node keeps the log pointer, so the map's own key writes to the same text as
	// the temporary it came from.
	LoggedKey(const LoggedKey&) = default;
	~LoggedKey() { *_log += "k"; }
	Bool operator==(const LoggedKey& other) const { return _key == other._key; }
};

struct LoggedKeyHash
{
	static UInt Hash(const LoggedKey& key) { return MixHashBits(UInt(key._key)); }
};

struct LoggedValue
{
	// Null until the test sets it, so a value destroyed before that logs nothing.
	std::string* _log = nullptr;
	~LoggedValue()
	{
		if (_log)
			*_log += "v";
	}
};

TEST_F(HashMapTest, EraseAndResetDestroyTheValueThenTheKey)
{
	// Declared before the map and so destroyed after it: the entry still present at the end logs
	// its key from the map's destructor.
	std::string log;
	HashMap<LoggedKey, LoggedValue, LoggedKeyHash> map;
	Bool created = false;
	for (Int k = 0; k < 3; ++k)
		map.FindOrInsert(LoggedKey(k, &log), created)._node->_value._log = &log;
	// Drops what the temporary keys of the insertions logged.
	log.clear();
	EXPECT_TRUE(map.Erase(LoggedKey(1, &log)));
	EXPECT_EQ(log, "vkk") << "value, key, then the temporary";
	log.clear();
	map.Reset();
	EXPECT_EQ(log, "vkvk");
	// Reset gives back the table as well as the nodes but keeps the load factor; the next
	// insertion starts again with 64 buckets.
	EXPECT_EQ(map.GetBucketCount(), 0);
	EXPECT_EQ(map.GetThreshold(), 0);
	EXPECT_EQ(map.GetLoadFactor(), 0.65);
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	ASSERT_NE((map.FindOrInsert(LoggedKey(9, &log), created))._node, nullptr);
	EXPECT_EQ(map.GetBucketCount(), 64);
}

TEST_F(HashMapTest, CountedKeysAndValuesAreReleased)
{
	Id key;
	ASSERT_TRUE(key.Init("tarvo.counted", true));
	TestRef value(NewTestObject(1));
	{
		HashMap<Id, TestRef> map;
		Bool created = false;
		map.FindOrInsert(key, created)._node->_value = value;
		// One reference counts 8, so 16 is the test's own and the map's.
		EXPECT_EQ(CountOf(key.GetCString()), 16u);
		EXPECT_EQ(CountOf(value.Get()), 16u);
		EXPECT_TRUE(map.Erase(key));
		EXPECT_EQ(CountOf(key.GetCString()), 8u);
		EXPECT_EQ(CountOf(value.Get()), 8u);
		// Leaves an entry behind for the map's destructor to release.
		map.FindOrInsert(key, created)._node->_value = value;
	}
	EXPECT_EQ(CountOf(key.GetCString()), 8u) << "the map's destructor resets it";
	EXPECT_EQ(CountOf(value.Get()), 8u);
}

TEST_F(HashMapTest, OutOfMemoryGivesAnErrorAndNoNodeAtEachAllocation)
{
	for (Int successes = 0; successes < 3; ++successes)
	{
		SCOPED_TRACE(successes);
		HashMap<Int, Int> map;
		_system.FailAllocationsAfter(successes); // bucket table, used-bucket list, node
		// Starts as true to show that a failing call sets it to false.
		Bool created = true;
		auto result = map.FindOrInsert(Int(3), created);
		_system.StopFailing();
		EXPECT_NE(result._error, nullptr);
		EXPECT_EQ(result._node, nullptr);
		EXPECT_FALSE(created);
		EXPECT_EQ(map.GetCount(), 0);
		EXPECT_EQ(map.Find(Int(3)), nullptr);
		// When the used-bucket list fails, the table just allocated is freed again. When only the
		// node fails, table and list both stay for the next insertion, hence 2.
		EXPECT_EQ(_system.GetLiveBlockCount(), successes == 2 ? 2 : 0);
	}
}

TEST_F(HashMapTest, AMapThatNeverAllocatedFreesNothing)
{
	const Int frees = _system.GetFreeCount();
	{
		HashMap<Int, Int> map;
		map.Reset();
	}
	EXPECT_EQ(_system.GetFreeCount(), frees) << "a static map may go after the allocators";
}

TEST_F(HashMapTest, FailedGrowthIsIgnored)
{
	HashMap<Int, Int> map;
	Bool created = false;
	for (Int k = 0; k < 41; ++k)
		ASSERT_NE((map.FindOrInsert(k, created))._node, nullptr);
	// 41 entries have reached the threshold of 64 buckets, so this insertion wants to grow. The
	// node is linked by then, and a larger table is only a gain in speed, so its failure is not
	// reported.
	_system.FailAllocationsAfter(1); // the node, then the growth
	auto result = map.FindOrInsert(Int(41), created);
	_system.StopFailing();
	EXPECT_EQ(result._error, nullptr);
	EXPECT_TRUE(created);
	EXPECT_EQ(map.GetBucketCount(), 64);
	for (Int k = 0; k <= 41; ++k)
		ASSERT_NE(map.Find(k), nullptr);
	ASSERT_NE((map.FindOrInsert(Int(42), created))._node, nullptr);
	EXPECT_EQ(map.GetBucketCount(), 128) << "the next insertion grows";
}

TEST_F(HashMapTest, IteratorVisitsEachNodeOnceAndErasesInPlace)
{
	HashMap<Int, Int> map;
	Bool created = false;
	for (Int k = 0; k < 300; ++k)
		map.FindOrInsert(k * 7, created)._node->_value = k;
	std::vector<Int> seen(300, 0);
	for (auto& node : map)
	{
		// Counts by value, which was k; adding 1000 afterwards touches neither key nor chain.
		++seen[size_t(node._value)];
		node._value += 1000; // changing visited values disturbs nothing
	}
	EXPECT_EQ(seen, std::vector<Int>(300, 1));

	Int visited = 0;
	// The loop header does not advance: Erase returns the iterator to go on with. When it empties
	// a bucket, another one moves into that place and must still be visited, which the total of
	// 300 checks.
	for (auto it = map.begin(); it != map.end();)
	{
		++visited;
		if (it->_key % 2 == 0)
			it = map.Erase(it);
		else
			++it;
	}
	EXPECT_EQ(visited, 300);
	EXPECT_EQ(map.GetCount(), 150);
	// k * 7 is even just when k is, so the 150 odd keys remain.
	for (Int k = 0; k < 300; ++k)
		EXPECT_EQ(map.Find(k * 7) != nullptr, (k * 7) % 2 == 1) << k;
	for (auto it = map.begin(); it != map.end();)
		it = map.Erase(it);
	EXPECT_EQ(map.GetCount(), 0);
	EXPECT_EQ(map.begin(), map.end());
}

// The configuration database's kind of map: C-text keys on the C heap.
struct CTextHash
{
	// The default hash of a pointer key works on the address; hashing and comparing the characters
	// makes equal texts one key.
	static UInt Hash(const char* text) { return HashIdText(text, Int(strlen(text))); }
};

struct CTextEqual
{
	static Bool Equal(const char* a, const char* b) { return strcmp(a, b) == 0; }
};

TEST_F(HashMapTest, TextKeysOnTheCHeap)
{
	HashMap<const char*, Int, CTextHash, CTextEqual, MallocAllocator> map;
	Bool created = false;
	map.FindOrInsert("g_threadCount", created)._node->_value = 4;
	// A second buffer at another address, so only the characters can match.
	const std::string other = "g_threadCount";
	EXPECT_EQ(map.Find(other.c_str())->_value, 4);
	// MallocAllocator goes past the system's method table, so nothing is counted there.
	EXPECT_EQ(_system.GetAllocationCount(), 0);
}

} // namespace
} // namespace tarvo
