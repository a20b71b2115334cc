/*
 * Repeats an operation in runs that differ only in which allocation request is refused, and judges
 * each run. RunWithRefusal captures the output and packs what it observed into a SweepRun, which
 * FindFault turns into a fault text. The first run refuses nothing and supplies the live block
 * count that later runs are measured against.
 */
#include "tarvo/testkit/allocationfailuresweep.h"

#include <gtest/gtest.h>

#include <string>

#include "memory/allocationfailure.h"
#include "memory/debugallocator.h"
#include "memory/debugblockcount.h"
#include "memory/memoryglobals.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::testkit
{

namespace
{

struct SweepRun
{
	SWEEPOUTCOME outcome;
	Bool refused;
	Int liveBlocks;
	std::string output;
};

// One run with the nth request refused (0: none); the countdown is disarmed
// again even when the operation returns early.
SweepRun RunWithRefusal(const std::function<SWEEPOUTCOME()>& operation, Int n)
{
	struct Disarm
	{
		~Disarm() { DisarmAllocationFailure(); }
	} disarm;
	StdoutCapture capture;
	// Armed only once the capture is set up, and disarmed before its text is fetched, so that
	// neither step uses up the countdown.
	ArmAllocationFailure(n);
	const SWEEPOUTCOME outcome = operation();
	DisarmAllocationFailure();
	std::string output = capture.Finish();
	return {outcome, n > 0 && HasAllocationFailureFired(), CountLiveDebugBlocks(), std::move(output)};
}

// What is wrong with a run; empty when it passes.
std::string FindFault(const SweepRun& run, Int baselineBlocks)
{
	// Fewer blocks than the baseline pass; with a baseline of 10, a run that leaves 12 is reported
	// as 2 more.
	if (run.liveBlocks > baselineBlocks)
		return std::to_string(run.liveBlocks - baselineBlocks) + " more live blocks than after the first run";
	if (!run.refused && run.outcome != SWEEPOUTCOME::NORMAL)
		return "a failure reported though nothing was refused";
	if (run.outcome == SWEEPOUTCOME::FAILURE_PRINTED && run.output.find("CRITICAL: ") == std::string::npos)
		return "the result was lost without a stop or critical line";
	return "";
}

} // namespace

Int ForEachAllocationFailure(const std::function<SWEEPOUTCOME()>& operation)
{
	if (!dynamic_cast<DebugAllocator*>(GetGlobalAllocator()))
	{
		ADD_FAILURE() << "ForEachAllocationFailure needs the memory started in the model \"debug\"";
		return 0;
	}
	const SweepRun first = RunWithRefusal(operation, 0);
	// The run is its own baseline here, so the block check cannot fire and only the outcome is
	// judged.
	if (const std::string fault = FindFault(first, first.liveBlocks); !fault.empty())
	{
		ADD_FAILURE() << "The run without a refusal: " << fault << "\nIts output:\n" << first.output;
		return 0;
	}
	// There is no upper bound on n: the operation must make a finite number of requests for the
	// sweep to end.
	for (Int n = 1;; ++n)
	{
		const SweepRun run = RunWithRefusal(operation, n);
		if (const std::string fault = FindFault(run, first.liveBlocks); !fault.empty())
		{
			const SourceLocation refused = GetRefusedAllocationLocation();
			ADD_FAILURE() << "The run with allocation request " << n << " refused"
						  << (run.refused ? " at " + std::string(refused._file) + "(" + std::to_string(refused.GetLine()) + ")"
										  : " (none was)")
						  << ": " << fault << "\nIts output:\n"
						  << run.output;
			// A fault in run 3 gives 3 if its request was refused, but 2 if the operation made
			// only two requests.
			return run.refused ? n : n - 1;
		}
		if (!run.refused)
			return n - 1;
	}
}

} // namespace tarvo::testkit
