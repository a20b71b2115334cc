// The entry's step that queues the job starting the thread of the executions.
#include <gtest/gtest.h>

#include "hostmain.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

// The job queues could not start: the job would never run, so the step
// fails (the entry stops and ends) and makes nothing.
TEST(ClosureJobTest, WithoutTheMainQueueTheStepFailsAndMakesNoJob)
{
	testkit::TestSystemMethodTable system;
	const JobQueueInterfaceTable saved = jobQueueInterfaceTable;
	jobQueueInterfaceTable.GetMainThreadQueue = [] { return static_cast<JobQueueObject*>(nullptr); };
	const Bool queued = internal::hostSteps.enqueueClosureJob();
	jobQueueInterfaceTable = saved;
	EXPECT_FALSE(queued);
	EXPECT_EQ(system.GetAllocationCount(), 0);
}

} // namespace
} // namespace tarvo
