// Threads racing for one new interface-set type all get one record; the
// losers free their nodes, names and member lists.
#include "datatypes/interfacesetfixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::testing
{
namespace
{

class InterfaceSetTypeConcurrencyTest : public InterfaceSetFixture
{
};

TEST_F(InterfaceSetTypeConcurrencyTest, RacersForOneNewSetGetOneRecord)
{
	ObjectInterfaceDeclaration& object = Interface("tarvo.Object#1");
	ObjectInterfaceDeclaration& shape = Interface("test.Shape#1", {&object});
	ObjectInterfaceDeclaration& area = Interface("test.Area#1", {&object});
	ObjectInterfaceDeclaration& volume = Interface("test.Volume#1", {&object});
	// A set of the same size makes the table first (as the library's start
	// does) and, after the race, shows what one record costs.
	ASSERT_NE(SetOf({&shape, &volume})._type, nullptr);
	const Int before = _allocator.GetLiveBlockCount();

	const DataType* seen[testkit::RACE_THREADS] = {};
	testkit::RunTogether([&](int t) { seen[t] = t % 2 ? SetOf({&area, &shape})._type : SetOf({&shape, &area, &object})._type; });
	ASSERT_NE(seen[0], nullptr);
	for (const DataType* record : seen)
		EXPECT_EQ(record, seen[0]);
	EXPECT_STREQ(seen[0]->GetId().GetCString(), "<tarvo.Object#1,test.Area#1,test.Shape#1>");
	EXPECT_EQ(GetTypeCache(TYPECACHE::INTERFACE_SETS).GetCount(), 2);
	const Int afterRace = _allocator.GetLiveBlockCount();
	ASSERT_NE(SetOf({&area, &volume})._type, nullptr);
	EXPECT_EQ(afterRace - before, _allocator.GetLiveBlockCount() - afterRace) << "the losers freed what they built";
	EXPECT_TRUE(_errors.empty());
}

} // namespace
} // namespace tarvo::testing
