// The record through which jobs reach worker threads: an ordered array of the
// threads that serve it, an enqueue counter and the state of load balancing.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "thread/corethread.h"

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

	// Every enqueue writes the counter and every balancing step the balancer
	// words: the gaps keep the thread array, which every enqueue reads, off
	// their lines whatever the alignment of the record (queues come from the
	// allocator, which gives 16 bytes).
	std::atomic<Int> enqueueCounter;
	char _gapAfterCounter[CACHE_LINE - sizeof(Int)];
	CoreThreadArray threads;
	CoreThread* primaryThread;
	std::atomic<Int32> extraThreadState;
	// Set while the queue's workers run (a drain retires them).
	std::atomic<UInt8> noSpin;
	std::atomic<UInt8> retire;
	char _gapBeforeBalancer[CACHE_LINE];
	std::atomic<Int> lastBalancer;
	std::atomic<Int> balancer;
	std::atomic<Int> lastFutileBalance;
	char name[NAME_SIZE];

	// Counter 0, no threads, the placeholder as primary thread; at most 127 name characters.
	void Init(const char* queueName = "Job Queue");
};

// The thread a job goes to: the first with load 0, else the least loaded
// (lowest index on ties); the last thread is left out while a caller runs one
// job in place of it. Without threads, the fallback.
CoreThread* ChooseThread(CoreJobQueue* queue, CoreThread* fallback);

} // namespace tarvo
