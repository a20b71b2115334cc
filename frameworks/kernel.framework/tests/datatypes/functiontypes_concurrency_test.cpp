// Threads racing for one new function type all get one record; the losers
// free their nodes, names and signature entries.
#include <gtest/gtest.h>

#include "datatypes/functiontypesfixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::testing
{
namespace
{

class FunctionTypesConcurrencyTest : public FunctionTypesFixture
{
};

TEST_F(FunctionTypesConcurrencyTest, RacersForOneFunctionTypeGetOneRecord)
{
	Bind();
	const Id names[3] = {Id("r"), Id("a"), Id("b")};
	const DataType* types[3] = {Type("tarvo.Int32"), Type("tarvo.Int32"), Type("tarvo.Float64")};
	// Another signature of the same shape makes the table first (as the
	// library's start does) and, after the race, shows what one record costs.
	const Id others[3] = {Id("s"), Id("c"), Id("d")};
	const Id more[3] = {Id("t"), Id("e"), Id("f")};
	ASSERT_NE(GetFunctionType(3, 1, others, types)._type, nullptr);
	const Int before = _allocator.GetLiveBlockCount();

	const DataType* seen[testkit::RACE_THREADS] = {};
	testkit::RunTogether([&](int t) { seen[t] = GetFunctionType(3, 1, names, types)._type; });
	ASSERT_NE(seen[0], nullptr);
	for (const DataType* record : seen)
		EXPECT_EQ(record, seen[0]);
	EXPECT_STREQ(seen[0]->GetId().GetCString(), "(tarvo.Int32 a,tarvo.Float64 b)->(tarvo.Int32 r)");
	EXPECT_EQ(GetTypeCache(TYPECACHE::FUNCTION).GetCount(), 2);
	const Int afterRace = _allocator.GetLiveBlockCount();
	ASSERT_NE(GetFunctionType(3, 1, more, types)._type, nullptr);
	EXPECT_EQ(afterRace - before, _allocator.GetLiveBlockCount() - afterRace) << "the losers freed what they built";
}

} // namespace
} // namespace tarvo::testing
