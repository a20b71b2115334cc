// The errors a job leaves on its thread go before anyone waiting for the job
// wakes: a waiter may end the kernel next, and an error released after that
// would outlive its class.
#include <gtest/gtest.h>

#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemservicehooks.h"
#include "tarvo/errorcreators.h"
#include "tarvo/testkit/testobjectmodel.h"
#include "thread/jobfixture.h"

namespace tarvo
{
namespace
{

using testing::JobFixture;
namespace TS = ThreadServicesImpl;

// Hand-overs go to the threads' rings as while the object model runs.
class JobThreadErrors : public JobFixture
{
protected:
	JobThreadErrors() : _savedState(systemServiceHooks.GetObjectModelState)
	{
		systemServiceHooks.GetObjectModelState = [] { return Int32(2); };
	}
	~JobThreadErrors() override { systemServiceHooks.GetObjectModelState = _savedState; }

private:
	Int32 (*_savedState)();
};

TEST_F(JobThreadErrors, TheErrorsAJobLeavesOnItsThreadAreReleasedBeforeItsWaiterWakes)
{
	for (Int round = 0; round < 300; ++round)
	{
		testkit::TestClass* errorClass = nullptr;
		Int freedBefore = 0;
		test::TestJob* job = MakeJob([&]() -> ErrorInterface* {
			ErrorInterface* error = nullptr;
			CreateIllegalStateError(error, TARVO_SOURCE_LOCATION);
			errorClass = testkit::TestClass::Of(error);
			freedBefore = errorClass->_destructed;
			// The thread's ring takes the reference: the thread's last error.
			static_cast<void>(System::HandOverErrorMove(&error));
			return nullptr;
		});
		ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
		ASSERT_TRUE(TS::Wait(Record(job), WAITMODE_BLOCK, NO_TIMEOUT));
		ASSERT_NE(errorClass, nullptr);
		ASSERT_EQ(errorClass->_destructed, freedBefore + 1) << "round " << round;
		Release(job);
	}
}

} // namespace
} // namespace tarvo
