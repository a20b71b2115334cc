#include "thread/coreworker.h"

#include <cstdio>

#include "implementation/host/cpusettings.h"
#include "memory/memoryglobals.h"
#include "tarvo/countedblock.h"
#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "sys_linux/nicevalue.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"
#include "thread/corethread_pthread.h"
#include "thread/corethreadcontext.h"
#include "thread/epoch.h"
#include "thread/queuethreads.h"
#include "thread/setaside.h"
#include "thread/threadgarbage.h"
#include "thread/threadnotifications.h"

namespace tarvo
{

namespace
{

constexpr Int SPIN_STEPS = 100031;
constexpr Int CLOCK_STEPS = 64;
constexpr Float64 SPIN_SECONDS = 0.0001;
constexpr Int INBOX_ROUNDS = 100;
// Pauses after each futile spin step: the lines a spinning worker polls
// (its inbox, the queue's enqueue counter) are the ones enqueuers write, and
// each poll takes them from the writer.
constexpr Int SPIN_PAUSES = 64;
// The first futile steps of a spin give the processor away instead: where
// workers outnumber free cores, a polling worker holds the core the enqueuing
// thread or a running job needs. Only these few, since on a busy machine one
// yield can take a whole time slice and the step budget must still bound the
// spin in time when the host clock does not move.
constexpr Int YIELD_STEPS = 32;
// After a balancing pass that moved nothing, the next one waits until this
// many jobs per worker were enqueued (or a worker is about to sleep): each
// pass reads every worker's load, lines the enqueuers and workers keep
// writing, and under a stream of short jobs a pass every few enqueues cost
// the enqueuing thread a tenth of its time. The balancer polls the counter's
// coarse count, in whole steps: the exact sum would take every enqueuer's
// part from it at each spin step.
constexpr Int FUTILE_PASS_GAP = 16;
static_assert(FUTILE_PASS_GAP % SpreadCounter::COARSE_STEP == 0);

std::atomic<Int32> runningThreads{0};


Bool PutIntoInbox(CoreThread* thread, CoreJob* job)
{
	for (Int round = 0; round < INBOX_ROUNDS; ++round)
	{
		if (thread->inbox.Enqueue(job))
			return true;
		internal::cpuPause(8);
	}
	return false;
}

// A thread with an empty current-job slot holds the idle marker while it
// takes a job: its load then never reads 0 between the take and the run, when
// ChooseThread would queue a second job behind one that may run long while
// every other worker sleeps.
CoreJob* TakeOwnJob(CoreThread* thread)
{
	const Bool empty = thread->currentJob.load() == nullptr;
	CoreJob* job = nullptr;
	// A polling thread reads its queue before it touches it: its slot and
	// its deque's tail, which other threads read for its load, are written
	// only when there is something to take.
	if (!thread->IsOwnQueueEmpty() || thread->setAsideGroups.count != 0)
	{
		// Only null and the marker change places here, so the slot's guard is not needed.
		if (empty)
			thread->currentJob.store(GetIdleMarker());
		job = TakeLocalJob(thread);
		if (!job && empty)
			thread->currentJob.store(nullptr);
	}
	// An idle thread that finds nothing, also when another thread took or
	// moved away what was queued for it before it looked, may be the one
	// turns counted as busy.
	if (!job && empty && thread->queue)
		EndTurns(thread->queue);
	return job;
}

// While spinning, a thread leaves the role to the last balancer when that
// one is awake and idle. Not in the pass before it sleeps: the last balancer
// may take a job of its own next and run it without a pass.
Bool TryBecomeBalancer(CoreJobQueue* queue, Int own, Bool leavesToLast)
{
	if (own == -1 || queue->balancer.load() != -1)
		return false;
	const Int last = queue->lastBalancer.load();
	if (leavesToLast && last != -1 && last != own && last < queue->threads.count)
	{
		CoreThread* other = queue->threads.items[last];
		if (IsAwake(other) && other->GetLoad(1) == 0)
			return false;
	}
	Int expected = -1;
	if (!queue->balancer.compare_exchange_strong(expected, own))
		return false;
	queue->lastBalancer.store(own);
	return true;
}

void ReleaseBalancer(CoreJobQueue* queue, Bool& held)
{
	if (held)
		queue->balancer.store(-1);
	held = false;
}

// A job the balancer could not place runs in the balancing thread.
void RunInPlace(CoreThread* self, CoreJob* job, CoreThread* receiver)
{
	char line[160];
	std::snprintf(line, sizeof(line), "Load could not be balanced, executing job 0x%llX, queue 0x%llX in the current context",
		static_cast<unsigned long long>(reinterpret_cast<UInt>(job)), static_cast<unsigned long long>(reinterpret_cast<UInt>(receiver)));
	DebugOutput(OUTPUT_DIAGNOSTIC, line, __LINE__, __FILE__);
	RunJob(self, job);
}

CoreJob* BalanceLoad(CoreJobQueue* queue, CoreThread* self, Int own, Bool steal, Bool& held, Bool& done)
{
	if (!held)
	{
		if (done || !TryBecomeBalancer(queue, own, !steal))
			return nullptr;
		held = true;
	}
	const Int counter = queue->enqueueCounter.LoadCoarse();
	const Int count = queue->threads.count;
	if (!steal && !(queue->lastFutileBalance.load() < counter - FUTILE_PASS_GAP / SpreadCounter::COARSE_STEP * count))
		return nullptr;
	CoreJob* result = nullptr;
	Int moved = 0;
	Int donor = 0;
	Int receiver = 0;
	Int failedSteals = 0;
	for (;;)
	{
		Int tries = 0;
		while (tries < count && queue->threads.items[donor]->GetLoad(2) <= 1)
		{
			donor = (donor + 1) % count;
			++tries;
		}
		if (tries >= count)
			break;
		while (receiver < count &&
			(queue->threads.items[receiver]->GetLoad(1) != 0 || queue->threads.items[receiver]->blockState.load() != BLOCKSTATE::FREE))
			++receiver;
		if (receiver >= count)
			break;
		CoreThread* from = queue->threads.items[donor];
		CoreJob* job = StealJob(from);
		if (!job)
		{
			if (++failedSteals > count)
				break;
			continue;
		}
		if (job->state->flags & JOBSTATE_STAYS_WITH_THREAD)
		{
			EnqueueToThread(from, job, true);
			ReleaseBalancer(queue, held);
			done = true;
			return result;
		}
		++moved;
		CoreThread* to = queue->threads.items[receiver++];
		if (to == self)
		{
			if (!result)
				result = job;
			else if (!PutIntoInbox(self, job))
				RunInPlace(self, job, to);
			continue;
		}
		const Bool queued = PutIntoInbox(to, job);
		if (queued && StartCoreThread(to))
			continue;
		CoreJob* back = queued ? TakeLocalJob(to) : job;
		if (back)
			RunInPlace(self, back, to);
	}
	if (moved == 0)
		queue->lastFutileBalance.store(counter);
	return result;
}

Int OwnIndex(CoreJobQueue* queue, CoreThread* thread)
{
	const Int index = thread->index;
	if (index < 0 || index >= queue->threads.count || queue->threads.items[index] != thread)
		return -1;
	return index;
}

// A thread without a place in a queue waits in its priority's pool.
CoreJob* WaitAsIdle(CoreThread* thread)
{
	if (!thread->dedicated)
	{
		TrimIdleThreads(4 * GetWorkerCount());
		AddReference(thread);
		// Named before it can be taken: a taker rebinds the record at once.
		SetCoreThreadName(thread, nullptr);
		if (!GetIdlePool(thread->priority).Enqueue(thread))
		{
			TARVO_STOP("Stop: Making the thread available for reuse failed.");
			ReleaseCoreThread(thread);
			thread->recordLock.Lock();
			if (thread->handOverState.load() == HANDOVER::RUNNING)
				thread->handOverState.store(HANDOVER::END);
			thread->recordLock.Unlock();
			return nullptr;
		}
	}
	CoreJob* job = nullptr;
	while (!job)
	{
		if (!WaitForWork(thread))
			return nullptr;
		job = TakeOwnJob(thread);
	}
	if (!thread->dedicated)
		SetCoreThreadName(thread, job);
	return job;
}

// The record keeps no allocator of an OS thread that no longer serves it, so
// the memory usage counts each allocator once.
void LeaveRecord(CoreThread* thread)
{
	thread->allocator.store(nullptr);
	ReleaseCoreThread(thread);
}

// A worker inside a helping wait that enqueues into its own queue forks: it
// runs the newest of its jobs itself as it waits, and idle workers steal the
// oldest. A choice by load would send each job to another thread and leave
// the waiting one to find work of its own. A queue of one thread keeps its
// jobs in order in the inbox.
Bool KeepsForkedJobs(const CoreJobQueue* queue, const CoreThread* current)
{
	return queue->threads.count > 1 && current->waitDepth.load() >= 1;
}

// A kept job is stolen by the balancer, which wakes the threads it gives
// jobs to, or by a worker's last pass before it sleeps; without a balancer a
// sleeping worker is woken to look, or the job would wait for its keeper,
// which may be blocked, while the others sleep.
void WakeThief(CoreJobQueue* queue)
{
	// Every thread alert: none sleeps, and each makes a pass before it does.
	// The push's sequentially consistent store orders this look against the
	// sleep flag's store and fence before that pass: either the look sees the
	// flag or the pass sees the job. The flags' line changes only when a
	// thread sleeps or wakes; the role's changes hands all the time.
	if (AllThreadsAlert(queue))
		return;
	// The holder may have made its last pass before the push and be about
	// to sleep: it makes the pass owed when it gives the role up (LeaveRole),
	// or it gave the role up already and a sleeper is woken instead.
	if (queue->balancer.load() != -1)
	{
		if (queue->passOwed.load() == 0)
			queue->passOwed.store(1);
		if (queue->balancer.load() != -1)
			return;
	}
	for (Int i = 0; i < queue->threads.count; ++i)
		if (CoreThread* thread = queue->threads.items[i]; !IsAwake(thread) && thread->blockState.load() == BLOCKSTATE::FREE)
		{
			StartCoreThread(thread);
			return;
		}
}

// A job from a thread outside the queue. One placed in turn may wait behind
// a busy thread, for the pass an alert thread makes before it sleeps; a
// thread whose sleep flag is set may have made that pass before the job was
// there, so it is woken to look again. The inbox's sequentially consistent
// stores before this look, and the flag's store and fence before that pass,
// order the two: either the look sees the flag or the pass sees the job.
void EnqueueFromOutside(CoreJobQueue* queue, CoreThread* current, CoreJob* job)
{
	Bool inTurn = false;
	EnqueueToThread(ChooseThreadFromOutside(queue, current, inTurn), job, true);
	CoreThread* notAlert = LookAfterOutsideEnqueue(queue);
	if (inTurn && notAlert)
		StartCoreThread(notAlert);
}

// Whether the thread that keeps the caller from the balancer role makes the
// caller's pass later: it holds the role and is alert, and it finds the mark
// the caller leaves when it gives the role up (LeaveRole); or the role is
// free again, and the caller takes it. During tear-down nobody balances any
// more.
Bool RoleKeeperPassesLater(CoreJobQueue* queue)
{
	const Int keeper = queue->balancer.load();
	if (keeper == -2)
		return true;
	if (keeper < 0 || keeper >= queue->threads.count || !IsAlert(queue, keeper) || IsDeepInWaits(queue->threads.items[keeper]))
		return false;
	queue->passOwed.store(1);
	return queue->balancer.load() == keeper;
}

// Gives the role up, then makes the passes that threads which went to sleep
// meanwhile left to the holder (RoleKeeperPassesLater): the holder may go on
// to a job of its own that needs a job queued behind a blocked thread. A job
// such a pass finds for the caller becomes `job` when it has none.
void LeaveRole(CoreJobQueue* queue, CoreThread* self, Int own, Bool& held, CoreJob*& job)
{
	ReleaseBalancer(queue, held);
	while (queue->passOwed.load() != 0 && TryBecomeBalancer(queue, own, false))
	{
		queue->passOwed.store(0);
		Bool passing = true;
		Bool done = false;
		if (CoreJob* found = BalanceLoad(queue, self, own, true, passing, done))
		{
			if (!job)
				job = found;
			else if (!PutIntoInbox(self, found))
				RunInPlace(self, found, self);
		}
		ReleaseBalancer(queue, passing);
	}
}

// The pass a thread makes before it sleeps, whatever the gate says, its
// sleep flag set: a job placed in turn while enqueuers still saw it alert is
// this pass's to find, unless the thread keeping it from the role makes a
// pass of its own later.
CoreJob* BalanceBeforeSleep(CoreJobQueue* queue, CoreThread* self, Int own, Bool& held, Bool& done)
{
	for (;;)
	{
		if (CoreJob* job = BalanceLoad(queue, self, own, true, held, done))
			return job;
		if (held || done || own == -1 || RoleKeeperPassesLater(queue))
			return nullptr;
		internal::cpuPause(SPIN_PAUSES);
	}
}

// The wake of a thread that does not sleep for it: a set wake state returns at once.
void ConsumeWake(CoreThread* thread)
{
	thread->wakeState.Wait(0, nullptr, &thread->publishedEpoch);
	ApplyPendingQualityOfService(thread);
}

// A thread in a helping wait that has run out of its own jobs takes the
// oldest kept job of another worker itself: between the balancer's passes,
// forks pile up on busy workers while waiting ones poll. Only the deques,
// which hold forks; inboxes stay the balancer's. A thread with registered
// groups leaves it to the balancer: a job of such a group would be parked on
// this thread until its wait ends. Only waiting threads look: idle workers
// polling every deque would take the lines of every enqueuing worker.
CoreJob* TakeKeptJobOfOther(CoreJobQueue* queue, CoreThread* self, Int own)
{
	const Int count = queue->threads.count;
	if (own < 0 || self->registeredGroups.count != 0)
		return nullptr;
	for (Int i = 1; i < count; ++i)
	{
		CoreThread* from = queue->threads.items[(own + i) % count];
		if (from->deque.GetCount() == 0)
			continue;
		auto* job = static_cast<CoreJob*>(from->deque.Steal());
		if (!job)
			continue;
		if (job->state->flags & JOBSTATE_STAYS_WITH_THREAD)
		{
			EnqueueToThread(from, job, true);
			return nullptr;
		}
		return job;
	}
	return nullptr;
}

} // namespace

Int GetRunningThreadCount()
{
	return runningThreads.load();
}

Bool HandOverCoreThread(CoreThread* idle, CoreThread* target, Bool wake)
{
	idle->recordLock.Lock();
	if (idle->osThread.load() == 0 || idle->handOverState.load() != HANDOVER::RUNNING)
	{
		idle->recordLock.Unlock();
		return false;
	}
	// The idle OS thread continues with this reference to the target.
	AddReference(target);
	idle->handOverTarget = target;
	idle->handOverState.store(HANDOVER::HAND_OVER);
	idle->recordLock.Unlock();
	if (wake)
		idle->wakeState.Trigger();
	return true;
}

Bool StartCoreThread(CoreThread* thread)
{
	if (thread->blockState.load() != BLOCKSTATE::FREE)
	{
		if (thread->endingReason.load() == 0)
			return true;
		DrainOwnQueue(thread, thread->endingReason.load() == 2, true);
	}
	// Written only on a change: the line is the target's, and a busy queue starts its threads all the time.
	if (const Int epoch = GetEpoch(); thread->epochSnapshot.load(std::memory_order_relaxed) != epoch)
		thread->epochSnapshot.store(epoch);
	if (thread->osThread.load() != 0)
		return SignalCoreThread(&thread->wakeState);
	if (const UInt8 reason = thread->endingReason.load())
	{
		DrainOwnQueue(thread, reason == 2, true);
		if (reason == 2)
			return false;
	}
	pthread_attr_t* attributes = GetThreadAttributes(thread->priority);
	thread->recordLock.Lock();
	if (thread->osThread.load() != 0)
	{
		thread->recordLock.Unlock();
		return SignalCoreThread(&thread->wakeState);
	}
	if (CoreThread* idle = PopIdleThread(thread->priority))
	{
		// On success the idle OS thread releases the record lock when it takes the record up.
		const Bool handed = HandOverCoreThread(idle, thread, true);
		ReleaseCoreThread(idle);
		if (!handed)
			thread->recordLock.Unlock();
		return handed;
	}
	AssignThreadNumber(thread);
	// The new OS thread's reference, taken before it can run.
	AddReference(thread);
	pthread_t handle;
	if (internal::createCoreThread(&handle, attributes, &CoreThreadMain, thread) != 0)
	{
		thread->recordLock.Unlock();
		ReleaseCoreThread(thread);
		return false;
	}
	return true;
}

void* CoreThreadMain(void* record)
{
	auto* thread = static_cast<CoreThread*>(record);
	SetFlushDenormalsToZero(true);
	runningThreads.fetch_add(1);
	FinishJobState(&GetThreadStartedList(), 1);
	char here = 0;
	const UInt top = (reinterpret_cast<UInt>(&here) + 1023) & ~UInt(1023);
	thread->stackTop = top;
	thread->stackLimit = top - UInt(GetThreadStackSize());
	ApplyNiceValue(thread->priority);
	thread->osThread.store(pthread_self());
	thread->recordLock.Unlock();
	// Taking up the record: the starter may have stored the snapshot already,
	// so the first read-phase point would publish nothing and the record would
	// still read as asleep while it runs its first job.
	PublishEpochAfterWait(thread->publishedEpoch);
	for (;;)
	{
		CoreThread* next = RunCoreThread(thread);
		if (next == thread)
			continue;
		if (!next)
			break;
		LeaveRecord(thread);
		thread = next;
	}
	LeaveRecord(thread);
	SetCurrentCoreThread(GetPlaceholderThread());
	FinishJobState(&GetThreadEndedList(), 1);
	CollectThreadGarbage(GARBAGEMODE_THREAD_END, 1);
	// Before the thread counts as ended: the pool may be destroyed after that.
	ReturnLocalCoreJobs();
	runningThreads.fetch_sub(1);
	return nullptr;
}

CoreThread* RunCoreThread(CoreThread* thread)
{
	SetCurrentCoreThread(thread);
	if (IsMemoryStarted())
		thread->allocator.store(CurrentThreadAllocator());
	if (thread->index != -1)
		SetCoreThreadName(thread, nullptr);
	else if (CoreJob* job = TakeOwnJob(thread))
	{
		SetCoreThreadName(thread, job);
		RunJob(thread, job);
	}
	// Running: it makes a pass before it sleeps.
	if (CoreJobQueue* queue = thread->queue)
		MarkAlert(queue, OwnIndex(queue, thread));
	while (thread->handOverState.load() == HANDOVER::RUNNING)
		RunNextJob(thread, 0);
	// No pass of its own covers the jobs placed on the others in turn any more.
	if (CoreJobQueue* queue = thread->queue)
		MarkSleepy(queue, OwnIndex(queue, thread));

	CoreThread* next = thread;
	thread->recordLock.Lock();
	const HANDOVER state = thread->handOverState.load();
	if (state == HANDOVER::HAND_OVER)
	{
		CoreThread* target = thread->handOverTarget;
		thread->publishedEpoch.exchange(0);
		const pthread_t handle = thread->osThread.load();
		const Int number = thread->threadNumber;
		thread->osThread.store(0);
		thread->threadNumber = target->threadNumber;
		Bool moveOn = true;
		if (thread->endingReason.load())
			DrainOwnQueue(thread, false, false);
		else if (!thread->IsOwnQueueEmpty())
		{
			// Jobs still queued: the record keeps its OS thread and number.
			thread->osThread.store(handle);
			thread->threadNumber = number;
			moveOn = false;
		}
		thread->handOverState.store(HANDOVER::RUNNING);
		thread->handOverTarget = nullptr;
		// Read under the record's lock: once it is released the record may start again.
		const UInt stackTop = thread->stackTop;
		const UInt stackLimit = thread->stackLimit;
		thread->recordLock.Unlock();
		target->osThread.store(moveOn ? handle : 0);
		target->stackTop = stackTop;
		target->stackLimit = stackLimit;
		if (moveOn)
			target->threadNumber = number;
		target->recordLock.Unlock();
		if (moveOn)
			next = target;
		else
			ReleaseCoreThread(target);
	}
	else
	{
		if (state != HANDOVER::END)
			TARVO_STOP("Stop: Safety check: Thread should not terminate");
		thread->osThread.store(0);
		thread->index = -1;
		thread->recordLock.Unlock();
		DrainOwnQueue(thread, false, false);
		return nullptr;
	}
	PublishEpochAfterWait(next->publishedEpoch);
	return next;
}

Bool RunNextJob(CoreThread* thread, Int mode)
{
	PassReadPhase(thread);
	CoreJob* job = TakeOwnJob(thread);
	if (!job)
		job = NextJob(thread->queue, thread, mode);
	if (!job)
		return false;
	RunJob(thread, job);
	return true;
}

Bool RunOwnJob(CoreThread* thread)
{
	PassReadPhase(thread);
	CoreJob* job = TakeOwnJob(thread);
	if (!job && WaitForWork(thread))
		job = TakeOwnJob(thread);
	if (!job)
		return false;
	RunJob(thread, job);
	return true;
}

CoreJob* StealJob(CoreThread* thread)
{
	if (CoreJob* job = thread->inbox.TryDequeue())
		return job;
	return static_cast<CoreJob*>(thread->deque.Steal());
}

Bool WaitForWork(CoreThread* thread)
{
	CollectAndPublishEpoch(thread, GARBAGEMODE_SLEEP, GetEpoch());
	while (thread->handOverState.load() == HANDOVER::RUNNING)
	{
		thread->wakeState.Wait(thread->sleepTimeout, thread->sleepJobState, &thread->publishedEpoch);
		if (!(thread->blockState.load() == BLOCKSTATE::HELPED && thread->waitDepth.load() == 0))
			break;
	}
	ApplyPendingQualityOfService(thread);
	return thread->handOverState.load() == HANDOVER::RUNNING;
}

CoreJob* NextJob(CoreJobQueue* queue, CoreThread* thread, Int mode)
{
	if (CoreJob* job = TakeOwnJob(thread))
		return job;
	if (thread->index == -1 || !queue)
	{
		SetCurrentJobSlot(thread, nullptr);
		return WaitAsIdle(thread);
	}
	// Before the slot is cleared: an enqueuer that still finds its turns
	// valid then finds this thread loaded. And after: turns marked open while
	// it was cleared may have been counted with the slot still set.
	EndTurns(queue);
	SetCurrentJobSlot(thread, nullptr);
	EndTurns(queue);
	if (mode == 2)
		return nullptr;
	const Int own = OwnIndex(queue, thread);
	MarkAlert(queue, own);
	Bool held = false;
	Bool done = false;
	CoreJob* job = nullptr;
	for (;;)
	{
		Int budget = queue->noSpin ? 0 : SPIN_STEPS;
		Int yields = YIELD_STEPS;
		Float64 start = -1;
		if ((job = BalanceLoad(queue, thread, own, false, held, done)))
			break;
		for (;;)
		{
			if (budget % CLOCK_STEPS == 0)
			{
				const Float64 now = systemMethodTable.GetHostTime();
				if (start < 0)
					start = now;
				else if (now - start > SPIN_SECONDS)
					budget = 0;
			}
			if (mode == 1 && thread->wakeState.IsSet())
				budget = 0;
			if ((job = TakeOwnJob(thread)))
				break;
			if (budget <= 0)
				break;
			--budget;
			if ((job = BalanceLoad(queue, thread, own, false, held, done)))
				break;
			if (mode == 1 && (job = TakeKeptJobOfOther(queue, thread, own)))
				break;
			if (yields > 0)
			{
				--yields;
				internal::cpuGiveAway();
			}
			else
				internal::cpuPause(SPIN_PAUSES);
		}
		if (job)
			break;
		// A helping wait woken while it polls, by the end of what it waits
		// for (or a job that others took meanwhile), goes back to its job:
		// the pass below could hand it another job first, and the waiting one
		// would wait for that one's end. It does not sleep, so it owes no pass.
		if (mode == 1 && thread->wakeState.IsSet())
		{
			ConsumeWake(thread);
			break;
		}
		// One pass whatever was enqueued since the last futile one: a job
		// kept on a busy worker's deque, or placed there in turn from
		// outside, must not wait for a thread that is about to sleep.
		MarkSleepy(queue, own);
		job = BalanceBeforeSleep(queue, thread, own, held, done);
		LeaveRole(queue, thread, own, held, job);
		// A queue being drained retires its idle workers instead of letting them sleep.
		const Bool sleeps = !job && !(queue->retire && thread->waitDepth.load() == 0 && RetireCoreThread(thread, false));
		if (!(sleeps && WaitForWork(thread)))
			break;
		MarkAlert(queue, own);
		job = TakeOwnJob(thread);
		if (job || mode == 1)
			break;
		// Woken to nothing (others took its jobs): idle again.
		EndTurns(queue);
	}
	LeaveRole(queue, thread, own, held, job);
	return job;
}

Bool IsAwake(CoreThread* thread)
{
	return thread->wakeState.GetWaiters() == 0 && thread->osThread.load() != 0;
}

void ExecuteJob(CoreThread* thread, CoreJob* job, Int index)
{
	CoreJob* previous = thread->currentJob.load();
	if (index == -1)
	{
		RunJob(thread, job);
		SetCurrentJobSlot(thread, previous);
		return;
	}
	const Int16 saved = thread->index;
	thread->index = Int16(index);
	// Jobs of the interrupted job's kind wait until this run is over.
	const void* key = previous ? GroupOrType(previous) : nullptr;
	const Bool registered = key && RegisterSetAsideKey(thread, key);
	RunJob(thread, job);
	SetCurrentJobSlot(thread, previous);
	if (registered)
		HandBackSetAsideKey(thread, key);
	thread->index = saved;
}

Bool EnqueueToThread(CoreThread* thread, CoreJob* job, Bool post)
{
	if (!post && !(thread == GetMainThreadContext() && g_disableThreadedJobs))
	{
		ExecuteJob(thread, job, thread->index);
		return true;
	}
	CoreJob* help = job;
	if (PutIntoInbox(thread, job))
	{
		if (StartCoreThread(thread))
			return true;
		help = nullptr;
	}
	// The thread cannot run: the caller runs its jobs on its record.
	AcquireThreadForHelp(thread, BLOCKSTATE::HELPED);
	if (help)
		ExecuteJob(thread, help, thread->index);
	while (CoreJob* queued = StealJob(thread))
		ExecuteJob(thread, queued, thread->index);
	thread->blockState.store(BLOCKSTATE::FREE);
	if (!thread->IsOwnQueueEmpty())
		StartCoreThread(thread);
	return true;
}

Bool EnqueueJob(CoreJobQueue* queue, CoreThread* current, CoreJob* job)
{
	CoreThread* expected = nullptr;
	if (!job->state->enqueuingThread.compare_exchange_strong(expected, current))
	{
		TARVO_STOP("Stop: Enqueue: A job can only be enqueued once.");
		return false;
	}
	AddReference(job->job);
	const Bool wake = !g_disableThreadedJobs && queue->threads.count > 0;
	const Bool ownQueue = wake && current->queue == queue && current->index != -1;
	// A worker deep in waits keeps its own jobs; only the others need a target.
	const Bool deep = ownQueue && IsDeepInWaits(current);
	const Bool forks = ownQueue && !deep && KeepsForkedJobs(queue, current);
	if ((deep || forks) && current->deque.Push(job))
	{
		if (forks)
			WakeThief(queue);
	}
	else if (wake && !ownQueue)
		EnqueueFromOutside(queue, current, job);
	else
		EnqueueToThread(ChooseThreadForEnqueue(queue, current), job, wake);
	queue->enqueueCounter.fetch_add(1);
	return true;
}

Bool StartJobOnOwnThread(CoreThread* thread, CoreThread* enqueuing, CoreJob* job)
{
	CoreThread* expected = nullptr;
	if (!job->state->enqueuingThread.compare_exchange_strong(expected, enqueuing))
		return false;
	AddReference(job->job);
	if (PutIntoInbox(thread, job))
	{
		if (StartCoreThread(thread))
			return true;
		// Nobody runs the inbox of a thread that could not start.
		StealJob(thread);
	}
	job->state->cancelled.store(1);
	FinishJob(job, EARLY_CANCELLATION);
	return false;
}

void EnqueueJobToThread(CoreJobQueue* queue, CoreJob* job, Int index)
{
	const Bool hasThreads = queue->threads.count > 0;
	CoreThread* target = hasThreads ? queue->threads.items[index] : GetCurrentCoreThread();
	EnqueueToThread(target, job, hasThreads && !g_disableThreadedJobs);
	queue->enqueueCounter.fetch_add(1);
	WakeExtraThread(queue, index);
}

void WakeExtraThread(CoreJobQueue* queue, Int index)
{
	if (queue->threads.count == 0 || index < 0 || index >= queue->threads.count)
		return;
	// Wake the primary thread when the receiver sleeps or is loaded.
	CoreThread* primary = queue->primaryThread;
	if (primary && !IsAwake(primary))
	{
		CoreThread* receiver = queue->threads.items[index];
		if (!IsAwake(receiver) || receiver->GetLoad(3) >= 3)
			StartCoreThread(primary);
	}
}

} // namespace tarvo
