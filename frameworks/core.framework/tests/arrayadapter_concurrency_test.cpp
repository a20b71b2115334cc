// Two units fill the 32-bit adapter table during their static initialisation
// (the string unit and the string resources); when they race, one fills it
// and both leave with the complete table.
#include <gtest/gtest.h>

#include <cstring>

#include "tarvo/arrayadapter.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo
{
namespace
{

TEST(ArrayAdapterTableRace, TwoFillersLeaveTheSameTwentyThreeFunctions)
{
	constexpr int ROUNDS = 200;
	for (int round = 0; round < ROUNDS; ++round)
	{
		GuardedArrayAdapterTable table{};
		Bool filled[2]{};
		ArrayAdapterTable seen[2]{};
		testkit::RunTogether(
			[&](int t) {
				filled[t] = FillArrayAdapterTable(table, ADAPTERTABLE::UINT32_ARRAY);
				// Read at once: the loser must not return before the table is complete.
				seen[t] = table._table;
			},
			2);
		ASSERT_NE(filled[0], filled[1]) << "round " << round;
		for (const ArrayAdapterTable& t : seen)
			ASSERT_EQ(memcmp(&t, &uint32ArrayAdapterTable._table, sizeof(ArrayAdapterTable)), 0) << "round " << round;
	}
}

} // namespace
} // namespace tarvo
