// Walks every out-of-memory path of an in-process operation: the operation
// runs once as it is, then again with its nth allocation request through the
// debug allocators refused, for n = 1, 2, ... until a run in which nothing
// was refused. The process's memory must run the model "debug".
#pragma once

#include <functional>

#include "tarvo/apibase.h"

namespace tarvo::testkit
{

// How one run of the operation ended. The operation checks a normal result
// itself and releases all it made before it returns.
enum class SWEEPOUTCOME
{
	// Its normal result.
	NORMAL,
	// The failure came back as the result: an error, false or null.
	FAILURE_RETURNED,
	// The result is not the normal one and the call returned no failure: it
	// must have printed a stop or critical line for it.
	FAILURE_PRINTED,
};

// After every run: the debug allocators hold no more live blocks than after
// the first run (lazily made caches exist from then on); a run in which
// nothing was refused gave the normal result; a printed failure printed it.
// The first run that breaks one of these fails the test with the refused
// request's location and the run's output, and ends the sweep. Returns how
// many runs had a request refused.
Int ForEachAllocationFailure(const std::function<SWEEPOUTCOME()>& operation);

} // namespace tarvo::testkit
