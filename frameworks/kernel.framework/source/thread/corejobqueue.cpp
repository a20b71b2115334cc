#include "thread/corejobqueue.h"

#include <cstring>
#include <limits>

#include "implementation/kernelmodule.h"
#include "tarvo/configuration.h"
#include "tarvo/entity.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_disableThreadedJobs = DeclareConfigBool("g_disableThreadedJobs", &g_disableThreadedJobs, false, 1,
	"disable threaded jobs, so queues will not parallely process data");

namespace
{

// Each record's idle epoch starts far from every earlier one's, so a window
// kept for a freed record never matches a new record at the same address.
constinit std::atomic<UInt> idleEpochStarts{0};
constexpr Int IDLE_EPOCH_START_SHIFT = 32;

// The high half of the idle epoch, fixed for the life of the queue record.
UInt IdleEpochStart(const CoreJobQueue* queue)
{
	return queue->idleEpoch.load(std::memory_order_relaxed) >> IDLE_EPOCH_START_SHIFT;
}

} // namespace

void CoreJobQueue::Init(const char* queueName)
{
	enqueueCounter.store(0);
	threads = {};
	primaryThread = GetPlaceholderThread();
	extraThreadState.store(0);
	noSpin = 0;
	retire = 0;
	lastBalancer.store(-1);
	balancer.store(-1);
	lastFutileBalance.store(0);
	passOwed.store(0);
	idleEpoch.store(idleEpochStarts.fetch_add(UInt(1) << IDLE_EPOCH_START_SHIFT));
	SetSleepFlags(this);
	std::strncpy(name, queueName, NAME_SIZE - 1);
	name[NAME_SIZE - 1] = 0;
}

namespace
{

constexpr Int DEEP_IN_WAITS = Int(1) << 30;
constexpr Int DEEP_BITS = Int(sizeof(UInt) * 8);

// A thread deep in helping waits runs only what is placed on it, so it is
// chosen only when every thread is.
Int ChoiceLoad(const CoreThread* thread, Int bound)
{
	const Int deep = IsDeepInWaits(thread) ? DEEP_IN_WAITS : 0;
	return deep + thread->GetLoad(bound - deep);
}

Int ConsideredThreads(const CoreJobQueue* queue)
{
	const Int count = queue->threads.count;
	if (queue->extraThreadState.load() != 0 && count > 1)
		return count - 1;
	return count;
}

struct Choice
{
	Int index;
	Int load;
	// Bit i: thread i is deep in waits (complete only when no thread is idle).
	UInt deep;
};

// From `start` on, in turn: the first idle thread that is awake, else the
// first idle one, else the least loaded (the first on ties).
Choice ChooseByLoad(const CoreJobQueue* queue, Int count, Int start)
{
	Choice choice{-1, std::numeric_limits<Int>::max(), 0};
	for (Int n = 0; n < count; ++n)
	{
		const Int i = (start + n) % count;
		CoreThread* thread = queue->threads.items[i];
		// Below the best load so far; an idle thread found asleep is only
		// passed by an awake one.
		const Int load = ChoiceLoad(thread, choice.load == 0 ? 1 : choice.load);
		if (load >= DEEP_IN_WAITS && i < DEEP_BITS)
			choice.deep |= UInt(1) << i;
		if (load == 0 && IsAwake(thread))
			return {i, 0, choice.deep};
		if (load < choice.load)
			choice = {i, load, choice.deep};
	}
	return choice;
}

Bool WasDeep(const ChoiceWindow& window, const CoreThread* thread, Int index)
{
	return index < DEEP_BITS ? (window.deep >> index) & 1 : IsDeepInWaits(thread);
}

thread_local ChoiceWindow enqueueWindow;

// Bit 0 of the idle epoch: turns may be held for its value. From an odd value
// only EndTurns moves it on, and values never come back.
constexpr UInt TURNS_OPEN = 1;

// The epoch value the turns about to be counted hold for.
UInt MarkTurnsOpen(CoreJobQueue* queue)
{
	UInt epoch = queue->idleEpoch.load();
	while (!(epoch & TURNS_OPEN))
		if (queue->idleEpoch.compare_exchange_weak(epoch, epoch | TURNS_OPEN))
			return epoch | TURNS_OPEN;
	return epoch;
}

Bool EveryThreadBusy(const CoreJobQueue* queue, Int count)
{
	for (Int i = 0; i < count; ++i)
		if (ChoiceLoad(queue->threads.items[i], 1) == 0)
			return false;
	return true;
}

} // namespace

CoreThread* ChooseThread(CoreJobQueue* queue, CoreThread* fallback)
{
	const Int count = ConsideredThreads(queue);
	if (count == 0)
		return fallback;
	return queue->threads.items[ChooseByLoad(queue, count, 0).index];
}

CoreThread* ChooseThreadInTurn(CoreJobQueue* queue, CoreThread* fallback, ChoiceWindow& window, Int start)
{
	const Int count = ConsideredThreads(queue);
	if (count == 0)
		return fallback;
	if (window.queue == queue && window.idleEpoch == queue->idleEpoch.load())
	{
		while (window.left > 0)
		{
			--window.left;
			const Int index = window.next % count;
			window.next = index + 1;
			CoreThread* thread = queue->threads.items[index];
			if (!WasDeep(window, thread, index))
				return thread;
		}
	}
	const Choice choice = ChooseByLoad(queue, count, start % count);
	window.queue = queue;
	window.left = 0;
	window.next = choice.index + 1;
	if (choice.load >= 2 && choice.load < DEEP_IN_WAITS)
	{
		const UInt idleEpoch = MarkTurnsOpen(queue);
		// A thread that ran out of work after the scan and before the mark
		// did not know turns were to be kept: it must read busy now.
		if (EveryThreadBusy(queue, count))
		{
			const Int most = ChoiceWindow::MAX_TURNS_PER_THREAD * count;
			window.left = choice.load - 1 < most ? choice.load - 1 : most;
			window.deep = choice.deep;
			window.idleEpoch = idleEpoch;
		}
	}
	return queue->threads.items[choice.index];
}

CoreThread* ChooseThreadForEnqueue(CoreJobQueue* queue, CoreThread* fallback)
{
	// A full choice starts after the thread chosen last: a stream of jobs
	// goes round the awake idle workers instead of back to the lowest one,
	// whose lines its last job still holds.
	return ChooseThreadInTurn(queue, fallback, enqueueWindow, enqueueWindow.next);
}

void SetSleepFlags(CoreJobQueue* queue)
{
	for (std::atomic<UInt8>& flag : queue->sleepFlags)
		flag.store(1);
}

void MarkSleepy(CoreJobQueue* queue, Int index)
{
	if (index >= 0 && index < CoreJobQueue::MAX_ALERT_THREADS)
		queue->sleepFlags[index].store(1);
	std::atomic_thread_fence(std::memory_order_seq_cst);
}

void MarkAlert(CoreJobQueue* queue, Int index)
{
	// Written only on a change: enqueuers read the flags after every job.
	if (index >= 0 && index < CoreJobQueue::MAX_ALERT_THREADS && queue->sleepFlags[index].load(std::memory_order_relaxed) != 0)
		queue->sleepFlags[index].store(0);
}

Bool IsAlert(const CoreJobQueue* queue, Int index)
{
	return index >= 0 && index < CoreJobQueue::MAX_ALERT_THREADS && queue->sleepFlags[index].load() == 0;
}

Bool AllThreadsAlert(const CoreJobQueue* queue)
{
	const Int count = queue->threads.count;
	if (count > CoreJobQueue::MAX_ALERT_THREADS)
		return false;
	for (Int i = 0; i < count; ++i)
		if (queue->sleepFlags[i].load() != 0)
			return false;
	return true;
}

CoreThread* ChooseThreadFromOutside(CoreJobQueue* queue, CoreThread* fallback, Bool& inTurn)
{
	ChoiceWindow& window = enqueueWindow;
	const Int count = ConsideredThreads(queue);
	inTurn = false;
	if (window.alertQueue == queue && window.alertQueueStart == IdleEpochStart(queue) && count > 1)
	{
		const Bool runGoesOn = window.runLength > 0 && window.runLength < OUTSIDE_RUN;
		const Int index = (runGoesOn ? window.runThread : window.next) % count;
		CoreThread* thread = queue->threads.items[index];
		if (IsAlert(queue, index) && !IsDeepInWaits(thread))
		{
			if (runGoesOn)
				OpenBalancing(queue);
			window.runThread = index;
			window.runLength = runGoesOn ? window.runLength + 1 : 1;
			window.next = index + 1;
			inTurn = true;
			return thread;
		}
	}
	window.runLength = 0;
	return ChooseThreadForEnqueue(queue, fallback);
}

void OpenBalancing(CoreJobQueue* queue)
{
	if (queue->lastFutileBalance.load(std::memory_order_relaxed) != BALANCING_OPEN)
		queue->lastFutileBalance.store(BALANCING_OPEN, std::memory_order_relaxed);
}

CoreThread* LookAfterOutsideEnqueue(CoreJobQueue* queue)
{
	CoreThread* notAlert = nullptr;
	Bool allAlert = true;
	for (Int i = 0; i < queue->threads.count; ++i)
	{
		if (IsAlert(queue, i))
			continue;
		allAlert = false;
		CoreThread* thread = queue->threads.items[i];
		// A thread deep in waits takes no jobs from others: waking it finds none.
		if (thread->blockState.load() == BLOCKSTATE::FREE && !IsDeepInWaits(thread))
		{
			notAlert = thread;
			break;
		}
	}
	enqueueWindow.alertQueue = allAlert ? queue : nullptr;
	enqueueWindow.alertQueueStart = IdleEpochStart(queue);
	return notAlert;
}

void EndTurns(CoreJobQueue* queue)
{
	// Written only while turns may be held: workers that keep running dry
	// would otherwise take the line from every enqueuer at each job.
	if (UInt epoch = queue->idleEpoch.load(); epoch & TURNS_OPEN)
		queue->idleEpoch.compare_exchange_strong(epoch, epoch + 1);
}

} // namespace tarvo
