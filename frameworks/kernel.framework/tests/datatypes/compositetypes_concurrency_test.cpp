// Threads racing for one structure all get one record, and one tuple under
// it; the losers free their nodes, names and member lists.
#include <gtest/gtest.h>

#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/memberlist.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{
namespace
{

TEST(CompositeTypesConcurrencyTest, RacersForOneStructureGetOneRecord)
{
	testkit::TestSystemMethodTable allocator;
	DataType value;
	value._id = Id("test.Value");
	value._size = 4;
	value._alignment = 4;
	value.InstallDefaultOperations();
	const Member members[2] = {{&value, Id("a")}, {&value, Id("b")}};
	TypeCache& cache = GetTypeCache(TYPECACHE::COMPOSITE);
	ASSERT_TRUE(cache.Create(1000, nullptr));
	ASSERT_NE(GetTupleTypeFromArray(ValueBlock{members, 2})._type, nullptr);
	const Int blocksOfOne = allocator.GetLiveBlockCount();
	cache.Clear();

	ASSERT_TRUE(cache.Create(1000, nullptr));
	const DataType* seen[testkit::RACE_THREADS] = {};
	testkit::RunTogether([&](int t) { seen[t] = GetTupleTypeFromArray(ValueBlock{members, 2})._type; });
	ASSERT_NE(seen[0], nullptr);
	for (const DataType* record : seen)
		EXPECT_EQ(record, seen[0]);
	EXPECT_STREQ(seen[0]->GetId().GetCString(), "(test.Value a,test.Value b)");
	EXPECT_EQ(cache.GetCount(), 2) << "the structure and its tuple";
	EXPECT_EQ(allocator.GetLiveBlockCount(), blocksOfOne);
	cache.Clear();
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo::testing
