#include "thread/corejobstate.h"

#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/objectbase.h"
#include "thread/corejob.h"

namespace tarvo
{

void Cancel(JobState* state)
{
	CpuYield backOff;
	for (;;)
	{
		UInt word = state->waiterWord.load() & ~UInt(1);
		if (state->waiterWord.compare_exchange_weak(word, word | 1))
			break;
		backOff.Step();
	}
	state->cancelled.store(1);
	const UInt word = state->waiterWord.load() & ~UInt(1);
	if (word != 0)
		reinterpret_cast<OsConditionVariable*>(word)->Notify(0);
	state->waiterWord.fetch_and(~UInt(1));
	if (state->cancellationObserver.observer)
		NotifyRef(&state->cancellationObserver);
}

void FinishJob(CoreJob* job, ErrorInterface* runResult)
{
	JobState* state = job->state;
	// A single job keeps a real error; the early-cancellation marker becomes an
	// error only for jobs that ask for it, which the job services report.
	if (runResult && runResult != EARLY_CANCELLATION)
	{
		if (ErrorInterface* old = state->result.exchange(runResult))
			ReleaseObjectRef(old);
	}
	state->condition.Trigger();
	if (!state->group)
		ReleaseJobReference(job->job);
}

Bool WaitBlocking(JobState* state, JobState* running, Bool cancellable, std::atomic<Int>* published, Float64 timeout)
{
	if (running == state && (timeout >= NO_TIMEOUT || !cancellable))
	{
		TARVO_STOP("Stop: Wait: Waiting for yourself to finish would cause a deadlock");
		return false;
	}
	return state->condition.Wait(timeout, cancellable ? running : nullptr, published);
}

} // namespace tarvo
