/*
 * Keeps one countdown for the whole process, which threads share without a lock. Arming sets it,
 * each counted request takes one off, and the request that takes the last one notes its location
 * and is refused. The release stores of `armed` and `fired` publish the fields written before them
 * to a thread that reads the flag with acquire.
 */
#include "memory/allocationfailure.h"

#include <climits>
#include <cstring>

#include <atomic>

namespace tarvo
{

namespace
{

struct AllocationCountdown
{
	std::atomic<Bool> armed{false};
	std::atomic<Bool> everyOneAfter{false};
	// Counted requests left up to and including the refused one.
	std::atomic<Int> left{0};
	std::atomic<Bool> fired{false};
	// Written by the thread whose request fired, read after `fired`.
	char file[PATH_MAX]{};
	UInt line = 0;
};

constinit AllocationCountdown countdown;

void RecordRefusal(const SourceLocation* location)
{
	const char* file = location && location->_file ? location->_file : "";
	strncpy(countdown.file, file, sizeof(countdown.file) - 1);
	countdown.file[sizeof(countdown.file) - 1] = 0;
	countdown.line = location ? UInt(location->GetLine()) : 0;
	countdown.fired.store(true, std::memory_order_release);
}

} // namespace

void ArmAllocationFailure(Int n, Bool everyOneAfter)
{
	// Off while the fields change; the store at the end switches counting on with all of them set.
	countdown.armed.store(false, std::memory_order_relaxed);
	countdown.fired.store(false, std::memory_order_relaxed);
	countdown.file[0] = 0;
	countdown.line = 0;
	countdown.everyOneAfter.store(everyOneAfter, std::memory_order_relaxed);
	countdown.left.store(n, std::memory_order_relaxed);
	countdown.armed.store(n >= 1, std::memory_order_release);
}

void DisarmAllocationFailure()
{
	countdown.armed.store(false, std::memory_order_release);
}

Bool HasAllocationFailureFired()
{
	return countdown.fired.load(std::memory_order_acquire);
}

SourceLocation GetRefusedAllocationLocation()
{
	if (!HasAllocationFailureFired())
		return {"", 0, nullptr};
	return {countdown.file, countdown.line, nullptr};
}

Bool IsRefusedByCountdown(const SourceLocation* location)
{
	if (!countdown.armed.load(std::memory_order_acquire))
		return false;
	// With n = 2 the first request reads 2 and passes, the second reads 1 and is refused; later
	// ones read 0 or less and are refused only with `everyOneAfter`.
	const Int before = countdown.left.fetch_sub(1, std::memory_order_acq_rel);
	if (before == 1)
	{
		RecordRefusal(location);
		return true;
	}
	return before < 1 && countdown.everyOneAfter.load(std::memory_order_relaxed);
}

} // namespace tarvo
