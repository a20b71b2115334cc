// The job system's record of one thread of execution. The record and the OS
// thread are separate: an OS thread runs one record at a time and can be
// handed over to another, so idle OS threads are reused.
#pragma once

#include <pthread.h>

#include <atomic>
#include <limits>

#include "tarvo/apibase.h"
#include "tarvo/spinlock.h"
#include "implementation/errors/errorring.h"
#include "memory/queuedlock.h"
#include "thread/coreconditionvariable.h"
#include "thread/crashcontexts.h"
#include "thread/recordpool.h"
#include "thread/segmentedqueue.h"
#include "thread/workstealingdeque.h"

namespace tarvo
{

class ThreadAllocator;
struct CoreJob;
struct CoreJobQueue;
struct JobState;

using THREADPRIORITY = Int16;
inline constexpr THREADPRIORITY THREADPRIORITY_LOWEST = -127;
inline constexpr THREADPRIORITY THREADPRIORITY_LOW = -63;
inline constexpr THREADPRIORITY THREADPRIORITY_DEFAULT = 0;
inline constexpr THREADPRIORITY THREADPRIORITY_HIGH = 63;

// 0..3 for LOWEST..HIGH; any other value is a stop and maps to DEFAULT.
Int PriorityIndex(THREADPRIORITY priority);

enum class HANDOVER : Int32
{
	RUNNING = 0,
	HAND_OVER = 1,
	END = 2,
};

enum class BLOCKSTATE : Int32
{
	FREE = 0,
	HELPED = 1,
	BLOCKED = 2,
};

// A stack of jobs of one kind, set aside while a thread waits for that kind.
struct GroupStack
{
	const void* key = nullptr;
	CoreJob** jobs = nullptr;
	Int count = 0;
	Int capacity = 0;
};

// A growable array of record pointers, as the thread keeps its group-stack lists.
struct GroupStackList
{
	GroupStack** items = nullptr;
	Int count = 0;
	Int capacity = 0;
};

struct DeferredCallback
{
	Int epoch;
	void (*function)(void* data);
	void* data;
};

// Calls in call order: the first 128 in the record itself, beyond them on the
// heap, grown by half again in steps of 128 entries.
struct DeferredCallbackList
{
	static constexpr Int INLINE_CAPACITY = 128;

	Spinlock lock;
	DeferredCallback* items = inlineItems;
	Int count = 0;
	Int capacity = INLINE_CAPACITY;
	DeferredCallback inlineItems[INLINE_CAPACITY];

	DeferredCallbackList() = default;
	DeferredCallbackList(const DeferredCallbackList&) = delete;
	DeferredCallbackList& operator=(const DeferredCallbackList&) = delete;

	// Appends under the lock; false (the lock released) when the list cannot grow.
	[[nodiscard]] Bool Append(Int epoch, void (*function)(void* data), void* data);
	// Moves every call to the end of `target`, in order; false when `target`
	// could not take them all (the rest stays here).
	[[nodiscard]] Bool MoveTo(DeferredCallbackList& target);
	// Back to the empty inline state; pending calls are dropped.
	void Free();

private:
	// Under the lock: room for one more entry.
	Bool Grow();
};

// Reports a call that could not be deferred: it is not run, and its data stays.
void ReportDroppedDeferredCall(void (*function)(void* data), void* data, Int line, const char* file);

// A request handed to a queued lock without allocating: free while its link
// is 0; -1 marks the slots of records shared by several OS threads.
using RequestSlot = QueuedRequest;
inline constexpr UInt UNUSABLE_REQUEST_SLOT = ~UInt(0);

struct CoreThread
{
	static constexpr Int REQUEST_SLOTS = 12;
	// Jobs the inbox holds in the segment inside the record.
	static constexpr Int INBOX_CELLS = 16;
	static constexpr Int GROUP_STACK_RECORDS = 16;

	// The low two bits of `previous` are flags kept by linking.
	CoreThread* next;
	UInt previous;
	CoreJobQueue* queue;
	CoreJobQueue* currentQueue;
	THREADPRIORITY priority;
	Int16 index;
	UInt8 alien;
	UInt8 dedicated;
	UInt stackTop;
	UInt stackLimit;
	Int threadNumber;
	// Set while an OS thread serves the record; the memory usage reads it from other threads.
	std::atomic<ThreadAllocator*> allocator;
	Spinlock recordLock;
	std::atomic<HANDOVER> handOverState;
	CoreThread* handOverTarget;
	std::atomic<pthread_t> osThread;
	std::atomic<UInt8> endingReason;
	std::atomic<UInt8> qualityOfServicePending;
	CoreConditionVariable wakeState;
	std::atomic<BLOCKSTATE> blockState;
	// Away from the current-job slot, whose line changes with every job:
	// enqueuers outside the queue read it for each job they place in turn.
	std::atomic<Int32> waitDepth;
	PointerQueue<CoreJob, INBOX_CELLS> inbox;
	WorkStealingDeque deque;
	GroupStackList setAsideGroups;
	GroupStackList registeredGroups;
	RecordPool<GroupStack, GROUP_STACK_RECORDS, 16> groupStackPool;
	std::atomic<CoreJob*> currentJob;
	std::atomic<CoreJob*> reenqueueSlot;
	// A word of per-thread data for the thread's clients.
	UInt threadData;
	Float64 sleepTimeout;
	JobState* sleepJobState;
	std::atomic<Int> epochSnapshot;
	std::atomic<Int> publishedEpoch;
	DeferredCallbackList deferred;
	// The last errors handed over on this thread; it lies in the record, so a
	// hand-over never allocates.
	ErrorRing errorRing;
	CrashContextList crashContexts;
	RequestSlot requests[REQUEST_SLOTS];
	// The full name; the OS keeps only a short form of it.
	char name[64];
	// Held by whoever reads another thread's slot (Linux has no thread
	// suspension); a worker that changes its slot waits while it is held.
	Spinlock currentJobGuard;

	CoreThread() = default;
	CoreThread(const CoreThread&) = delete;
	CoreThread& operator=(const CoreThread&) = delete;

	// Every field to its empty value; false when the deque or the group-stack
	// records cannot be had.
	Bool Init(CoreJobQueue* queue, CoreJobQueue* currentQueue, Int16 index, THREADPRIORITY priority);
	// Frees what the record holds (the last reference's release).
	void Destruct();

	// The load the queue balances by: queued jobs plus one for a current job.
	// Read part by part, the slot first (and again when every part read 0),
	// and no further once it cannot be below `bound`: each part is a line
	// other threads keep writing. The inbox is counted from its consumer's
	// end for small bounds, away from the line its enqueuers write.
	Int GetLoad(Int bound = std::numeric_limits<Int>::max()) const;
	Bool IsOwnQueueEmpty() const { return deque.GetCount() == 0 && inbox.LooksEmpty(); }
	// Releases every error in the ring and empties it.
	void EmptyErrorRing();
};

// A free request slot of the thread, or null when all are busy or unusable.
QueuedRequest* TakeRequestSlot(CoreThread* thread);

// A new record in its empty state with one strong reference; null when out of memory.
CoreThread* NewCoreThread(CoreJobQueue* queue, CoreJobQueue* currentQueue, Int16 index, THREADPRIORITY priority);
// Names the calling OS thread after the record (a worker) or, only while a
// debugger is attached, after the job or as sleeping; true when a name was set.
Bool SetCoreThreadName(CoreThread* thread, CoreJob* job);

// Drops one strong reference; the last one destructs and frees the record.
void ReleaseCoreThread(CoreThread* thread);

// Applied by the thread itself after waking: its priority's nice value when one is pending.
void ApplyPendingQualityOfService(CoreThread* thread);

// Stores the four values; a running thread of a new priority applies it after its next sleep.
void RebindCoreThread(CoreThread* thread, CoreJobQueue* queue, CoreJobQueue* currentQueue, Int16 index, THREADPRIORITY priority);

} // namespace tarvo

namespace tarvo
{

// The calling OS thread's record; the placeholder record for a thread without one.
CoreThread* GetCurrentCoreThread();
CoreThread* GetCurrentCoreThreadOr(CoreThread* fallback);
CoreJob* GetCurrentJob();
Bool IsMainCoreThread();
// The current-thread key: made at start, deleted at the end of the thread system.
Bool CreateCurrentThreadKey();
void DeleteCurrentThreadKey();
void SetCurrentCoreThread(CoreThread* thread);

// Stores the current-job slot, then waits while a reader holds the record's guard.
void SetCurrentJobSlot(CoreThread* thread, CoreJob* job);
// Holds another thread's current-job slot still (and its record lock); false without an OS thread.
Bool SuspendCoreThread(CoreThread* thread);
Bool ResumeCoreThread(CoreThread* thread);
// The thread's current job (the group as key object for a group member) with
// a reference taken; the idle marker reads as no job. False when the thread could not be held.
Bool PeekCurrentJob(CoreThread* thread, void** keyObject, CoreJob** job);

// Runs one job on the thread: skipped when cancelled (finished with the
// early-cancellation marker), then finished, the error ring emptied and the
// idle marker left in the current-job slot.
void RunJob(CoreThread* thread, CoreJob* job);
// A worker this many waits deep takes no more jobs from other threads while
// it waits: it runs only the jobs placed on its own thread, and the jobs it
// enqueues into its own queue stay on its deque. Helping then nests on its
// stack no deeper than the awaited jobs' own tree.
inline constexpr Int32 MAX_HELPING_WAIT_DEPTH = 64;
inline Bool IsDeepInWaits(const CoreThread* thread)
{
	return thread->waitDepth.load() >= MAX_HELPING_WAIT_DEPTH;
}

// Pushes the job onto the thread's deque while the thread is not deep in
// waits; otherwise (or when the deque cannot grow) runs it at once.
void RunOrDeferJob(CoreThread* thread, CoreJob* job, Bool allowDefer);
// The thread's own work: the newest job of its deque, else the oldest of its inbox.
CoreJob* TakeLocalJob(CoreThread* thread);
// Takes the block state (mode 1 helping, 2 blocking) and, for help, waits
// until the thread sleeps or has no OS thread.
void AcquireThreadForHelp(CoreThread* thread, BLOCKSTATE mode);
void BlockThread(CoreThread* thread, Bool cancel, Bool verbose);
// Cancels the thread's queued jobs; without cancelAll the jobs that may run to
// their end go back into the inbox in the order taken.
void DrainOwnQueue(CoreThread* thread, Bool cancelAll, Bool verbose);

} // namespace tarvo
