// Job groups as the thread services offer them (slots 21 to 33).
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

namespace JobGroupImpl
{

// Declares the calls that build, run, await and cancel a job group. Apart from CreateJobGroup,
// which returns the group, each takes it as the first argument. Work enters as single jobs, as an
// array described by first job, storage, count and stride, or as a sub-group; adding reports
// failure through an ErrorMarker.
JobGroupObject* CreateJobGroup(Int jobCount, Int jobSize, UInt32 flags);
UInt AddGroupReference(JobGroupObject* group);
void ReleaseGroup(JobGroupObject* group);
Bool WaitGroup(JobGroupObject* group, Int32 mode, Float64 timeout);
ErrorMarker GetGroupResult(JobGroupObject* group, Int32 mode, Float64 timeout);
ErrorMarker AddJob(JobGroupObject* group, JobRecord* job);
ErrorMarker AddSubGroup(JobGroupObject* group, JobGroupObject* subGroup);
Int EnqueueGroup(JobGroupObject* group, JobQueueObject* queue);
void* GetGroupJobStorage(JobGroupObject* group, Int* capacity);
ErrorMarker AddJobs(JobGroupObject* group, JobRecord* firstJob, void* storage, Int count, Int stride);
ErrorMarker AddGroupFinishedObserver(JobGroupObject* group, JobRecord* observer, JobQueueObject* queue);
void CancelGroup(JobGroupObject* group);
Int EarlyFinishNotification(JobGroupObject* group);

} // namespace JobGroupImpl

} // namespace tarvo
