// The record through which jobs reach worker threads: an ordered array of the
// threads that serve it, an enqueue counter and the state of load balancing.
#pragma once

#include <atomic>
#include <limits>

#include "tarvo/apibase.h"
#include "thread/corethread.h"
#include "thread/spreadcounter.h"

namespace tarvo
{

extern Bool g_disableThreadedJobs;

struct CoreThreadArray
{
	CoreThread** items = nullptr;
	Int count = 0;
	Int capacity = 0;
};

struct CoreJobQueue
{
	static constexpr Int NAME_SIZE = 128;

	static constexpr Int CACHE_LINE = 64;
	static constexpr Int MAX_ALERT_THREADS = 64;

	// Every enqueue writes the counter and every balancing step the balancer
	// words: the gaps keep the thread array, which every enqueue reads, off
	// their lines whatever the alignment of the record (queues come from the
	// allocator, which gives 16 bytes). The counter is spread over parts:
	// workers that enqueue at once would otherwise all write one line.
	SpreadCounter enqueueCounter;
	CoreThreadArray threads;
	CoreThread* primaryThread;
	std::atomic<Int32> extraThreadState;
	// Set while the queue's workers run (a drain retires them).
	std::atomic<UInt8> noSpin;
	std::atomic<UInt8> retire;
	// Set by a thread that went to sleep without its last pass because an
	// alert thread held the role, or that kept a job while some threads
	// slept and one held the role; the holder makes that pass when it gives
	// the role up. Read whenever a thread leaves its search for work, so it
	// lies among words that seldom change.
	std::atomic<UInt8> passOwed;
	char _gapBeforeBalancer[CACHE_LINE];
	std::atomic<Int> lastBalancer;
	std::atomic<Int> balancer;
	char _gapBeforeFutileBalance[CACHE_LINE];
	// The coarse enqueue count at the balancer's last futile pass, or
	// BALANCING_OPEN. The balancer reads it at every step of its spin, and an
	// enqueuer from outside that queues a job behind others of its run: a line
	// apart from the role's words, which change hands with every job taken.
	std::atomic<Int> lastFutileBalance;
	char _gapBeforeIdleEpoch[CACHE_LINE];
	// Marked (made odd) by a choice that counts turns, and moved on by a
	// thread that runs out of work while it is marked: a line of its own keeps
	// the balancing writes off it. Turns counted while every thread had a
	// backlog hold only while it keeps its marked value.
	std::atomic<UInt> idleEpoch;
	char name[NAME_SIZE];
	// By index in the thread array: 0 while the thread runs and will make a
	// balancing pass before it next sleeps; 1 from before that pass until it
	// runs again, and while it does not run or nothing is known of it.
	// Enqueuers outside the queue read all of them after each job they place;
	// a thread writes its own only when it goes to sleep or wakes, and the
	// threads beyond these are never alert.
	std::atomic<UInt8> sleepFlags[MAX_ALERT_THREADS];
	char _gapAfterSleepFlags[CACHE_LINE];

	// Counter 0, no threads, the placeholder as primary thread; at most 127 name characters.
	void Init(const char* queueName = "Job Queue");
};

// lastFutileBalance of a queue whose balancer's next pass is not held back.
inline constexpr Int BALANCING_OPEN = std::numeric_limits<Int>::min() / 2;

// Jobs that a thread outside a queue places on one thread in a row: as many
// as an inbox holds in its own segment.
inline constexpr Int OUTSIDE_RUN = CoreThread::INBOX_CELLS;

// The thread a job goes to: the first with load 0 that is awake, else the
// first with load 0, else the least loaded (lowest index on ties): an awake
// idle worker takes the job without a wake-up. The last thread is left out
// while a caller runs one job in place of it. Without threads, the fallback.
CoreThread* ChooseThread(CoreJobQueue* queue, CoreThread* fallback);

// What an enqueuing thread's last full choice for a queue found. While every
// thread had a backlog, the next jobs go to the threads in turn without their
// loads being read again: each read is a line the worker keeps writing, and a
// thread with n jobs queued cannot become the idle one before it ran them.
struct ChoiceWindow
{
	static constexpr Int MAX_TURNS_PER_THREAD = 4;

	const CoreJobQueue* queue = nullptr;
	// Jobs still placed in turn, and the index after the thread chosen last.
	Int left = 0;
	Int next = 0;
	// Bit i: thread i was deep in helping waits at the full choice.
	UInt deep = 0;
	// The queue's idle epoch as marked for these turns.
	UInt idleEpoch = 0;
	// The queue whose threads were all alert (IsAlert) at the last look after
	// a job this thread placed from outside, null when some were not, and the
	// record's idle epoch start then: a queue made anew at the same address
	// is not taken for it.
	const CoreJobQueue* alertQueue = nullptr;
	UInt alertQueueStart = 0;
	// The thread that this thread's jobs from outside go to in a row, and how
	// many it has placed there so far (0: the next job starts a run).
	Int runThread = 0;
	Int runLength = 0;
};

// ChooseThread, unless the window still holds turns for the queue and no
// thread of it has run out of work since. A full choice that finds the
// smallest load n >= 2 opens n - 1 turns (at most MAX_TURNS_PER_THREAD per
// thread), starting after the chosen thread; a turn passes over threads that
// were deep in waits. A full choice looks at the threads from index `start`
// on, in turn, and takes the first it finds where ChooseThread takes the lowest.
CoreThread* ChooseThreadInTurn(CoreJobQueue* queue, CoreThread* fallback, ChoiceWindow& window, Int start = 0);
// ChooseThreadInTurn with the calling thread's own window.
CoreThread* ChooseThreadForEnqueue(CoreJobQueue* queue, CoreThread* fallback);
// Every thread's sleep flag set: nothing is known of them (a new thread array).
void SetSleepFlags(CoreJobQueue* queue);
// Sets the flag of the thread at `index`, then a full fence, before that
// thread's last pass: an enqueuer that placed a job in turn and finds the flag
// set after it cannot tell whether the pass saw the job.
void MarkSleepy(CoreJobQueue* queue, Int index);
// Clears it: the thread runs, and makes a pass before it next sleeps.
void MarkAlert(CoreJobQueue* queue, Int index);
// The thread at `index` runs and makes a balancing pass before it next
// sleeps (its sleep flag is clear).
Bool IsAlert(const CoreJobQueue* queue, Int index);
// IsAlert for every thread of the queue.
Bool AllThreadsAlert(const CoreJobQueue* queue);
// For a thread outside the queue. While the last look after its enqueues
// found every thread alert, its loads unread (`inTurn` set): the thread its
// run goes to, OUTSIDE_RUN jobs in a row, then the next thread in turn; unless
// that thread is not alert or is deep in waits, and otherwise
// ChooseThreadForEnqueue. A load read takes a line that the worker writes
// with every job; so does a job placed on a worker that waits for one, as it
// polls that very cell. In a run, the enqueuer fills inbox lines that the
// worker reaches only later. A job queued behind others of its run opens
// balancing, so that idle threads take them over; one placed behind a busy
// thread is moved at the latest by the pass each alert thread makes before
// it sleeps, which LookAfterOutsideEnqueue makes sure of.
CoreThread* ChooseThreadFromOutside(CoreJobQueue* queue, CoreThread* fallback, Bool& inTurn);
// Sets the queue's balancing open (BALANCING_OPEN), writing only on a change.
void OpenBalancing(CoreJobQueue* queue);
// After a job from outside went into an inbox: notes in the enqueuer's window
// whether every thread of the queue is alert, and returns the first that is
// not, is free to run its own jobs and is not deep in waits (null when none):
// a thread whose sleep flag is set may have made its last pass before the
// job was there.
CoreThread* LookAfterOutsideEnqueue(CoreJobQueue* queue);
// Called by a thread of the queue that found no work, before its load can
// read 0 and again after: every window's turns for the queue end, and the
// next enqueue chooses by load again, so an idle thread gets the job. It
// writes nothing while no turns are held.
void EndTurns(CoreJobQueue* queue);

} // namespace tarvo
