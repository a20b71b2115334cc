// Spreading the jobs of a group over the threads of a queue.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

struct CoreJobQueue;
struct CoreThread;
struct JobGroup;

// Hands every job of the enqueued group to the queue's threads; with
// `takeOne` the caller may run one of them itself.
void EnqueueGroupJobs(CoreJobQueue* queue, CoreThread* current, JobGroup* group, Bool takeOne);

} // namespace tarvo
