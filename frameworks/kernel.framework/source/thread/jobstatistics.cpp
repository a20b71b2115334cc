/*
 * Prints for each queue how far its enqueue counter rose since the last call, and the load found
 * on its threads. A static table carries the counts from call to call: a printout first shifts
 * current to previous, then walks the thread contexts to fill in new values, and last prints the
 * queues it met on the walk. The table has no lock of its own, so calls must not overlap.
 */
#include "thread/jobstatistics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvo/system.h"
#include "thread/corejobqueue.h"
#include "thread/corethreadcontext.h"

namespace tarvo
{

namespace
{

struct ThreadCounts
{
	Int previous;
	Int current;
};

struct StatisticsEntry
{
	CoreJobQueue* queue;
	char name[CoreJobQueue::NAME_SIZE];
	Int previous;
	Int current;
	Bool seen;
	ThreadCounts* threads;
	Int threadCount;
};

// Kept with the C library's heap: the printout must not disturb the allocators it reports on.
struct StatisticsTable
{
	StatisticsEntry* entries = nullptr;
	Int count = 0;
	Int capacity = 0;
	Bool started = false;
};

StatisticsTable table;

StatisticsEntry* AddEntry(CoreJobQueue* queue)
{
	if (table.count == table.capacity)
	{
		// Grows by about half, rounded down to a multiple of 16 after adding 15: 0 becomes 16,
		// then 32, then 64.
		const Int grown = ((3 * table.capacity + 3) / 2 + 15) & ~Int(15);
		auto* moved = static_cast<StatisticsEntry*>(std::realloc(table.entries, size_t(grown) * sizeof(StatisticsEntry)));
		// A failed realloc leaves the old block valid, so the table keeps its entries.
		if (!moved)
			return nullptr;
		table.entries = moved;
		table.capacity = grown;
	}
	// A queue without threads still gets one slot, for the load of the main thread.
	const Int threads = queue->threads.count > 0 ? queue->threads.count : 1;
	auto* counts = static_cast<ThreadCounts*>(std::calloc(size_t(threads), sizeof(ThreadCounts)));
	if (!counts)
		return nullptr;
	StatisticsEntry& entry = table.entries[table.count++];
	entry = {queue, {}, 0, 0, false, counts, threads};
	// The name was zeroed just above and at most NAME_SIZE - 1 characters are copied, so it stays
	// terminated.
	std::memcpy(entry.name, queue->name, strnlen(queue->name, sizeof(entry.name) - 1));
	return &entry;
}

void DeleteEntry(Int index)
{
	std::free(table.entries[index].threads);
	// The last entry fills the gap: the order changes, and pointers into the table no longer hold.
	table.entries[index] = table.entries[--table.count];
}

StatisticsEntry* FindEntry(CoreJobQueue* queue)
{
	const Int threads = queue->threads.count > 0 ? queue->threads.count : 1;
	for (Int i = 0; i < table.count; ++i)
	{
		if (table.entries[i].queue != queue)
			continue;
		if (table.entries[i].threadCount == threads)
			return &table.entries[i];
		// The slots were sized for another number of threads; the new entry starts with all counts
		// at zero.
		DeleteEntry(i);
		break;
	}
	return AddEntry(queue);
}

struct Collect
{
	Bool failed = false;
};

} // namespace

void PrintJobStatistics()
{
	CoreThread* main = GetMainThreadContext();
	if (!table.started)
	{
		// Without a main thread or its queue nothing is printed, and the next call tries again.
		if (!main || !main->queue || !AddEntry(main->queue))
			return;
		table.started = true;
	}
	for (Int i = 0; i < table.count; ++i)
	{
		table.entries[i].previous = table.entries[i].current;
		table.entries[i].current = 0;
		table.entries[i].seen = false;
	}
	Collect collect;
	ForEachThreadContext(
		[](void* data, CoreThread* thread) {
			// The main thread counts even without a worker index.
			const Bool member = thread->index != -1 || thread == GetMainThreadContext();
			if (!member || !thread->queue || thread->handOverState.load() == HANDOVER::END)
				return true;
			// Looked up anew for each thread, since adding an entry may move the table.
			StatisticsEntry* entry = FindEntry(thread->queue);
			if (!entry)
			{
				static_cast<Collect*>(data)->failed = true;
				return false;
			}
			entry->seen = true;
			// Zero means not read yet: the counter may go on rising during the walk, and one
			// reading serves all threads of the queue.
			if (entry->current == 0)
				entry->current = thread->queue->enqueueCounter.load();
			// An index that fits no slot, such as -1, uses slot 0.
			const Int slot = thread->index < 0 || thread->index >= entry->threadCount ? 0 : thread->index;
			entry->threads[slot].previous = entry->threads[slot].current;
			entry->threads[slot].current = thread->GetLoad();
			return true;
		},
		&collect);
	if (collect.failed)
		return;
	Bool timePrinted = false;
	for (Int i = 0; i < table.count; ++i)
	{
		const StatisticsEntry& entry = table.entries[i];
		if (!entry.seen)
			continue;
		Int jobs = 0;
		for (Int t = 0; t < entry.threadCount; ++t)
			jobs += entry.threads[t].current;
		// Nothing was enqueued since the last printout, so only jobs still waiting are worth a
		// line. Otherwise the difference is printed: 100 before and 120 now give 20.
		if (entry.previous == entry.current)
		{
			if (jobs != 0)
				std::fprintf(stderr, "%s: still %d jobs pending\n", entry.name, int(jobs));
			continue;
		}
		// The time heads the first queue with new jobs and is left out when there is none.
		if (!timePrinted)
		{
			std::fprintf(stderr, "\nTime: %f\n", systemMethodTable.GetHostTime());
			timePrinted = true;
		}
		std::fprintf(stderr, "%s: %d jobs executed\n", entry.name, int(entry.current - entry.previous));
		if (jobs < 1)
			continue;
		for (Int t = 0; t < entry.threadCount; ++t)
		{
			if (entry.threads[t].current == 1)
				std::fprintf(stderr, "  Worker Thread #%d: 1 job\n", int(t));
			else if (entry.threads[t].current > 1)
				std::fprintf(stderr, "  Worker Thread #%d: %d jobs\n", int(t), int(entry.threads[t].current));
		}
	}
}

namespace internal
{

Int GetStatisticsCapacity()
{
	return table.capacity;
}

void FreeJobStatistics()
{
	// Deleting from the end moves no other entry.
	while (table.count > 0)
		DeleteEntry(table.count - 1);
	std::free(table.entries);
	table = {};
}

} // namespace internal

} // namespace tarvo
