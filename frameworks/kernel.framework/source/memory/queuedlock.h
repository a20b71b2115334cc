// A combining lock of two words: a thread that finds the lock busy leaves its
// request in a node and the thread holding the lock runs it, so callers of a
// short critical section rarely wait; one that waits long sleeps in the OS and
// leaves the processor to the holder.
#pragma once

#include <atomic>
#include <initializer_list>

#include "tarvo/apibase.h"

namespace tarvo
{

// One request: 48 words, laid out as the request slots of the thread records
// (word 0 the link, word 1 the parking word, word 8 the callback, word 9 its
// argument; the rest is room for the values the callback reads and writes,
// where callers build objects, hence the alignment).
struct alignas(16) QueuedRequest
{
	// Link values besides a successor node.
	static constexpr UInt EXECUTED = 0;
	static constexpr UInt QUEUED = 1;
	static constexpr UInt BATCH_END = 2;

	// Parking values: the thread that queued the request waits awake, sleeps
	// (or is about to), or has been woken by the thread that ended its wait.
	static constexpr UInt32 AWAKE = 0;
	static constexpr UInt32 PARKED = 1;
	static constexpr UInt32 WOKEN = 2;

	std::atomic<UInt> next;
	std::atomic<UInt32> parking;
	UInt32 unused;
	UInt reserved[6];
	void (*callback)(void* argument);
	void* argument;
	UInt values[38];

	Bool IsFree() const { return next.load() == EXECUTED; }
};

static_assert(sizeof(QueuedRequest) == 48 * 8);

struct QueuedLock
{
	static constexpr UInt IDLE = 0;
	static constexpr UInt CLOSED = 2;
	static constexpr UInt START_WITH_OWN = 1;

	// 0 idle, 2 the current batch is closed, otherwise the node queued last.
	std::atomic<UInt> tail{IDLE};
	// 0 nothing handed over, 1 the next arrival starts with its own request,
	// otherwise the node with which the next arrival continues. Before the
	// hand-over, an arrival that goes to sleep waiting for it leaves its own
	// request here.
	std::atomic<UInt> handoff{0};

	// Queues the request; returns as soon as it is queued behind another
	// thread's, otherwise after running requests within `*budget`.
	void Enter(QueuedRequest* request, Int* budget);
	// As Enter, but returns only after the request has been run.
	void EnterAndWait(QueuedRequest* request, Int* budget);

	Bool IsIdle() const { return tail.load() == IDLE; }
};

// Runs `callback` (its argument is the request) under the lock: queued
// without waiting in `slot`, a free request slot of the calling thread, or
// on a node on the stack and waited for when `slot` is null. `values` fill
// the request's first values.
void SubmitQueuedRequest(QueuedLock& lock, QueuedRequest* slot, void (*callback)(void* request), std::initializer_list<UInt> values, Int budget);

} // namespace tarvo
