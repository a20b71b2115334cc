// A job queue that runs its jobs when the test says: Enqueue keeps a
// reference to the job and answers 1, as the job system does, unless the test
// makes it refuse (0, nothing kept); Release drops one, and the last one
// destroys the job and frees its block.
#pragma once

#include <vector>

#include "tarvo/countedblock.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/system.h"
#include "thread/jobinterface.h"

namespace tarvo::observabletest
{

class InlineJobQueue
{
public:
	InlineJobQueue() : _saved(threadServicesTable)
	{
		_current = this;
		threadServicesTable.Enqueue = &Enqueue;
		threadServicesTable.Release = &Release;
	}
	~InlineJobQueue()
	{
		RunAll();
		threadServicesTable = _saved;
		_current = nullptr;
	}
	InlineJobQueue(const InlineJobQueue&) = delete;
	InlineJobQueue& operator=(const InlineJobQueue&) = delete;

	static JobInterface* InterfaceOf(JobRecord* job) { return reinterpret_cast<JobInterface*>(reinterpret_cast<char*>(job) - sizeof(void*)); }

	// Runs the pending jobs in order and lets them go.
	void RunAll()
	{
		std::vector<JobRecord*> jobs = std::move(_pending);
		_pending.clear();
		for (JobRecord* job : jobs)
		{
			JobInterface* record = InterfaceOf(job);
			record->operations->run(record, 1);
			Release(job);
		}
	}

	std::vector<JobRecord*> _pending;
	std::vector<JobQueueObject*> _queues;
	// Enqueue refuses every job (answers 0 and keeps nothing).
	Bool _refuse = false;

private:
	static Int Enqueue(JobRecord* job, JobQueueObject* queue)
	{
		if (_current->_refuse)
			return 0;
		AddReference(InterfaceOf(job));
		_current->_pending.push_back(job);
		_current->_queues.push_back(queue);
		return 1;
	}

	static void Release(JobRecord* job)
	{
		JobInterface* record = InterfaceOf(job);
		if (DropReference(record))
			systemMethodTable.Free(record->operations->destroy(record));
	}

	static inline InlineJobQueue* _current = nullptr;
	ThreadServicesTable _saved;
};

} // namespace tarvo::observabletest
