// The sweep over every out-of-memory path of an operation: toy operations
// that handle each refusal pass, ones that leak or lose a result are caught.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "memory/memorytestsupport.h"
#include "tarvo/debugoutput.h"
#include "tarvo/testkit/allocationfailuresweep.h"
#include "tarvo/testkit/memoryhookinstaller.h"

namespace tarvo::test
{
namespace
{

using testkit::SWEEPOUTCOME;

// Runs a toy operation under ForEachAllocationFailure, which repeats it with a different
// allocation request refused each time, and also without a refusal. The toy takes three blocks and
// reports through SWEEPOUTCOME how it ended; the sweep checks that outcome and the live blocks
// left over against what was refused. One test expects the count 3 back, the other the text of the
// failure.
constexpr SourceLocation SWEEP_TOY_LOCATION{"sweep/toy.cpp", 7, nullptr};

// Three blocks, taken one after the other; what a toy does when one is
// refused is the case.
enum class SWEEPTOY
{
	FREES_WHAT_IT_HAS,
	LEAKS_THE_FIRST,
	STOPS,
	LOSES_SILENTLY,
	FAILS_ALWAYS,
};

SWEEPOUTCOME RunSweepToy(SWEEPTOY toy)
{
	void* blocks[3] = {};
	Bool complete = true;
	// The loop goes on after a refusal, so each run makes all three requests.
	for (void*& block : blocks)
	{
		block = systemMethodTable.Alloc(16, &SWEEP_TOY_LOCATION);
		complete = complete && block;
	}
	// With request 2 refused, the first block's pointer is dropped before the freeing loop: one
	// block stays live.
	if (toy == SWEEPTOY::LEAKS_THE_FIRST && !blocks[1])
		blocks[0] = nullptr;
	for (void* block : blocks)
		systemMethodTable.Free(block);
	if (toy == SWEEPTOY::FAILS_ALWAYS)
		return SWEEPOUTCOME::FAILURE_RETURNED;
	if (complete)
		return SWEEPOUTCOME::NORMAL;
	if (toy == SWEEPTOY::STOPS)
		TARVO_STOP("Stop: toy out of memory");
	return toy == SWEEPTOY::STOPS || toy == SWEEPTOY::LOSES_SILENTLY ? SWEEPOUTCOME::FAILURE_PRINTED : SWEEPOUTCOME::FAILURE_RETURNED;
}

class AllocationFailureSweepTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { StartMemoryWithoutTick(true); }

	testkit::MemoryHookInstaller _installer;
};

TEST_F(AllocationFailureSweepTest, OperationsThatReportEveryRefusalPassAndEveryRequestIsRefusedOnce)
{
	for (SWEEPTOY toy : {SWEEPTOY::FREES_WHAT_IT_HAS, SWEEPTOY::STOPS})
		EXPECT_EQ(testkit::ForEachAllocationFailure([toy] { return RunSweepToy(toy); }), 3);
}

TEST_F(AllocationFailureSweepTest, OperationsThatLeakOrLoseTheirResultAreCaught)
{
	struct Case
	{
		const char* name;
		SWEEPTOY toy;
		const char* message;
	} cases[] = {
		{"a block left behind", SWEEPTOY::LEAKS_THE_FIRST,
			"The run with allocation request 2 refused at sweep/toy.cpp(7): 1 more live blocks"},
		{"a result lost without a word", SWEEPTOY::LOSES_SILENTLY,
			"request 1 refused at sweep/toy.cpp(7): the result was lost without a stop"},
		{"a failure without a refusal", SWEEPTOY::FAILS_ALWAYS, "The run without a refusal: a failure reported though nothing was refused"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The macro wants exactly one nonfatal failure, so a toy that would fail at each of its
		// three requests also checks that the sweep reports once.
		EXPECT_NONFATAL_FAILURE(testkit::ForEachAllocationFailure([&c] { return RunSweepToy(c.toy); }), c.message);
	}
}

} // namespace
} // namespace tarvo::test
