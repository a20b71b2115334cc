#include <gtest/gtest.h>

#include <atomic>

#include "implementation/objectmodel/classstate.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo
{
namespace
{

ErrorMarker Failure()
{
	return reinterpret_cast<ErrorMarker>(UInt(0x10));
}

// Threads finalising one class at once: all succeed and the build runs once;
// when the first build fails, exactly that caller gets the error and one
// waiting thread builds again.
TEST(ClassState, ManyThreadsFinalizingOneClass)
{
	for (const bool firstFails : {false, true})
	{
		SCOPED_TRACE(firstFails ? "first build fails" : "first build succeeds");
		for (int round = 0; round < 50; ++round)
		{
			std::atomic<CLASSSTATE> state{CLASSSTATE::OPEN};
			std::atomic<int> builds{0};
			std::atomic<int> failures{0};
			testkit::RunTogether([&](int) {
				const ErrorMarker error = FinalizeClassState(
					state, [&]() -> ErrorMarker { return builds.fetch_add(1) == 0 && firstFails ? Failure() : nullptr; });
				if (error)
					failures.fetch_add(1);
			});
			ASSERT_EQ(builds.load(), firstFails ? 2 : 1);
			ASSERT_EQ(failures.load(), firstFails ? 1 : 0);
			ASSERT_EQ(state.load(), CLASSSTATE::FINALIZED);
		}
	}
}

TEST(ClassState, FinalizedClassIsNotBuiltAgain)
{
	std::atomic<CLASSSTATE> state{CLASSSTATE::OPEN};
	int builds = 0;
	const auto build = [&]() -> ErrorMarker {
		++builds;
		return builds == 1 ? Failure() : nullptr;
	};
	EXPECT_EQ(FinalizeClassState(state, build), Failure());
	EXPECT_EQ(state.load(), CLASSSTATE::OPEN);
	EXPECT_EQ(FinalizeClassState(state, build), nullptr);
	EXPECT_EQ(FinalizeClassState(state, build), nullptr);
	EXPECT_EQ(builds, 2);
}

} // namespace
} // namespace tarvo
