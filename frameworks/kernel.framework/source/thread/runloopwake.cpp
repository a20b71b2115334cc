/*
 * Wakes the run loop when work reaches the main thread's record, and runs that record's jobs when
 * the loop calls ServiceMainThread. Wake-ups pass a gate built from a counter and a flag in the
 * shared wake record: the first service call enables it, DisableRunLoopWake closes it and waits
 * for callers inside, and ResetRunLoopWake restores the start state.
 */
#include "thread/runloopwake.h"

#include <limits>

#include "tarvo/coreclienttables.h"
#include "tarvo/cpuyield.h"
#include "tarvo/system.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"
#include "thread/epoch.h"

namespace tarvo
{

namespace
{

void WakeBoundRunLoop()
{
	if (runLoopTable.WakeUp)
		runLoopTable.WakeUp();
}

} // namespace

void (*runLoopWakeUp)() = &WakeBoundRunLoop;

namespace
{

// Added to the counter, this makes it negative: with two callers inside it is the minimum plus 2,
// and it returns to the minimum when both have left.
constexpr Int GATE_CLOSED = std::numeric_limits<Int>::min();

struct RunLoopWake
{
	std::atomic<Bool> enabled{false};
	std::atomic<Int32> once{0};
	std::atomic<Int> inFlight{0};
	std::atomic<Int> lastWakeEpoch{-1};
};

RunLoopWake wake;

void PassGate()
{
	// Counting comes before the check, so a closing thread either waits for this caller or turns
	// it away.
	if (wake.inFlight.fetch_add(1) >= 0 && wake.enabled.load())
		runLoopWakeUp();
	wake.inFlight.fetch_sub(1);
}

void EnableRunLoopWake()
{
	Int32 expected = 0;
	// The state goes from 0 to 1 to 2; losers wait for 2, so the wake is enabled whenever this
	// returns.
	if (wake.once.compare_exchange_strong(expected, 1))
	{
		wake.enabled.store(true);
		wake.once.store(2);
		return;
	}
	CpuYield backOff;
	while (wake.once.load() != 2)
		backOff.Step();
}

} // namespace

CoreNotification& GetMainWakeNotification()
{
	static CoreNotification* notification = [] {
		auto* made = new CoreNotification();
		made->Init(1, 0);
		made->finishCallback = &RunLoopWakeHook;
		return made;
	}();
	return *notification;
}

void RunLoopWakeHook(UInt)
{
	PassGate();
}

void DisableRunLoopWake()
{
	wake.inFlight.fetch_add(GATE_CLOSED);
	CpuYield backOff;
	while (wake.inFlight.load() != GATE_CLOSED)
		backOff.Step();
	for (CoreThread* thread : {GetMainThreadContext(), GetPlaceholderThread()})
		if (thread)
			thread->EmptyErrorRing();
	wake.enabled.store(false);
}

Int GetThreadIndexOrWakeRunLoop(CoreThread* thread)
{
	if (thread->index != -1)
		return thread->index;
	if (thread == GetMainThreadContext())
	{
		const Int epoch = GetEpoch();
		if (wake.lastWakeEpoch.exchange(epoch) != epoch)
			PassGate();
	}
	return -1;
}

Float64 RunJobsFor(CoreThread* thread, Float64 seconds)
{
	CoreJob* previous = thread->currentJob.load();
	// Armed before jobs are taken, so work arriving during the loop counts as a new trigger.
	thread->wakeState.requiredCount.store(thread->wakeState.triggerCount.load() + 1);
	Float64 start = 0;
	if (seconds < std::numeric_limits<Float64>::max())
	{
		for (Int jobs = 0;; ++jobs)
		{
			const Float64 now = systemMethodTable.GetHostTime();
			// Time is checked between jobs only, so a long job can overrun the limit.
			if (jobs == 0)
				start = now;
			else if (now - start >= seconds)
				break;
			thread->EmptyErrorRing();
			if (!RunNextJob(thread, 2))
				break;
		}
	}
	else
	{
		do
			thread->EmptyErrorRing();
		while (RunNextJob(thread, 2));
	}
	SetCurrentJobSlot(thread, previous);
	return start;
}

void ServiceMainThread(Float64 seconds)
{
	EnableRunLoopWake();
	CoreThread* main = GetMainThreadContext();
	PublishEpoch(main->publishedEpoch, GetEpoch());
	// A lent index of 0 keeps GetThreadIndexOrWakeRunLoop from waking the loop that is already
	// serving.
	const Bool lend = main->index == -1;
	if (lend)
		main->index = 0;
	RunJobsFor(main, seconds);
	PublishEpoch(main->publishedEpoch, GetEpoch());
	if (lend)
		main->index = -1;
}

void ResetRunLoopWake()
{
	wake.enabled.store(false);
	wake.once.store(0);
	wake.inFlight.store(0);
	wake.lastWakeEpoch.store(-1);
}

} // namespace tarvo
