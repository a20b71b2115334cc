// Threads racing for one derived type of a type all get the record that won
// its cache word; the losers free what they built.
#include <gtest/gtest.h>

#include "implementation/datatypes/derivedtypes.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{
namespace
{

TEST(DerivedTypesConcurrencyTest, RacersForOneKindGetTheRecordInTheCacheWord)
{
	testkit::TestSystemMethodTable allocator;
	DataType base;
	base._id = Id("test.Value");
	base._size = 4;
	base._alignment = 4;
	base.InstallDefaultOperations();
	for (Int kind = 0; kind < DERIVED_TYPE_COUNT; ++kind)
	{
		const DERIVEDTYPE which = DERIVEDTYPE(kind);
		const DataType* seen[testkit::RACE_THREADS] = {};
		testkit::RunTogether([&](int t) { seen[t] = GetDerivedTypeBuilder(which)(&base, nullptr)._type; });
		ASSERT_NE(seen[0], nullptr) << kind;
		for (const DataType* record : seen)
			EXPECT_EQ(record, seen[0]) << kind;
		EXPECT_EQ(base.GetDerivedType(which), seen[0]);
		// A record and a name per kind: the losers' are gone.
		EXPECT_EQ(allocator.GetLiveBlockCount(), 2 * (kind + 1));
	}
	base.ReleaseOwnedData();
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo::testing
