/*
 * Gives the job group operations bodies that do no group work. CreateJobGroup and the operations
 * returning an ErrorMarker go through NotAvailable, which raises a stop message and makes a
 * not-implemented error; the others quietly return zero, false or null, or do nothing.
 */
#include "implementation/jobgroup_impl.h"

#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

// Groups are not available yet: every operation refuses.
namespace JobGroupImpl
{

namespace
{

ErrorMarker NotAvailable()
{
	TARVO_STOP("Stop: Job groups are not available.");
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

} // namespace

JobGroupObject* CreateJobGroup(Int, Int, UInt32)
{
	// The marker is dropped because the return type cannot carry it; the caller sees only null.
	NotAvailable();
	return nullptr;
}

UInt AddGroupReference(JobGroupObject*)
{
	return 0;
}

void ReleaseGroup(JobGroupObject*) {}

Bool WaitGroup(JobGroupObject*, Int32, Float64)
{
	// Answers at once, whatever the timeout.
	return false;
}

ErrorMarker GetGroupResult(JobGroupObject*, Int32, Float64)
{
	return NotAvailable();
}

ErrorMarker AddJob(JobGroupObject*, JobRecord*)
{
	return NotAvailable();
}

ErrorMarker AddSubGroup(JobGroupObject*, JobGroupObject*)
{
	return NotAvailable();
}

Int EnqueueGroup(JobGroupObject*, JobQueueObject*)
{
	return 0;
}

void* GetGroupJobStorage(JobGroupObject*, Int* capacity)
{
	// The out parameter is optional; 0 agrees with the null storage returned.
	if (capacity)
		*capacity = 0;
	return nullptr;
}

ErrorMarker AddJobs(JobGroupObject*, JobRecord*, void*, Int, Int)
{
	return NotAvailable();
}

ErrorMarker AddGroupFinishedObserver(JobGroupObject*, JobRecord*, JobQueueObject*)
{
	return NotAvailable();
}

void CancelGroup(JobGroupObject*) {}

Int EarlyFinishNotification(JobGroupObject*)
{
	return 0;
}

} // namespace JobGroupImpl

} // namespace tarvo
