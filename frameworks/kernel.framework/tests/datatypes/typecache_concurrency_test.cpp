// Threads racing for one new key of a type cache all get one record; the
// losers free what they built.
#include <gtest/gtest.h>

#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "datatypes/typecachedouble.h"

namespace tarvo::testing
{
namespace
{

TEST(TypeCacheConcurrencyTest, RacersForOneNewKeyGetOneRecord)
{
	testkit::TestSystemMethodTable allocator;
	TypeCache cache;
	ASSERT_TRUE(cache.Create(1000, nullptr));
	for (UInt key = 1; key <= 20; ++key)
	{
		const DataType* seen[testkit::RACE_THREADS] = {};
		testkit::RunTogether([&](int t) { seen[t] = GetWordType(cache, key)._type; });
		for (const DataType* record : seen)
			EXPECT_EQ(record, seen[0]) << key;
		ASSERT_NE(seen[0], nullptr);
		EXPECT_EQ(cache.GetCount(), Int(key)) << "one entry per key";
		// One bucket array, then a node and a name per key: the losers' are gone.
		EXPECT_EQ(allocator.GetLiveBlockCount(), 1 + 2 * Int(key));
	}
	cache.Clear();
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo::testing
