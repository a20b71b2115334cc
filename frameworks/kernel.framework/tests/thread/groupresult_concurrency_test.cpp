// A group's result: the errors of its jobs gathered in one aggregated error
// through the group's queued lock, from workers (their request slots) and
// from threads without a record of their own (requests on their stacks).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "errors/errorobjectfixture.h"
#include "implementation/jobs/jobgroup_impl.h"
#include "implementation/jobs/threadservices_impl.h"
#include "tarvo/aggregatederror.h"
#include "thread/threadtestsupport.h"
#include "thread/corejobgroup.h"
#include "thread/corethread.h"
#include "thread/queuethreads.h"
#include "thread/threadsystem.h"

namespace tarvo::testing
{
namespace
{

// Binds an aggregated error class for the length of a test, so a group gathers its errors in a
// list instead of keeping the first one. The member order matters: `_aggregatedClass` is declared
// before `_prototype` because the prototype is made from it.
class GroupResult : public ErrorObjectFixture
{
protected:
	GroupResult() : _prototype(New(_aggregatedClass)), _bound(aggregatedErrorClass._value)
	{
		aggregatedErrorClass._value = &_prototype;
		EXPECT_TRUE(InitCoreThreads(4));
	}

	// The workers stop before the old binding comes back and the prototype goes, since a running
	// job could still add an error through them.
	~GroupResult() override
	{
		StopCoreThreads();
		FreeCoreThreadGlobals();
		aggregatedErrorClass._value = _bound;
		Release(_prototype);
	}

	std::vector<ErrorInterface*> Errors(int count)
	{
		std::vector<ErrorInterface*> errors;
		for (int i = 0; i < count; ++i)
			errors.push_back(New(_illegalArgumentClass));
		return errors;
	}

	// Gives -1 when the group's error is no aggregated error, so a missing list can't pass for an
	// empty one.
	static Int CountOf(JobGroup* group)
	{
		AggregatedErrorInterface* list = AsAggregatedError(group->error);
		return list ? list->GetCount() : -1;
	}

	test::TestHostClock _clock;
	AggregatedClassDouble _aggregatedClass;
	ErrorInterface* _prototype;
	void* _bound;
	std::atomic<Int> _runs{0};
	std::atomic<Int> _destroyed{0};
};

TEST_F(GroupResult, EveryJobErrorIsGatheredOnceInOneAggregatedError)
{
	for (int round = 0; round < 5; ++round)
	{
		JobGroup* group = CreateCoreJobGroup(0, 0, JOBGROUP_RETAINED);
		auto* handle = reinterpret_cast<JobGroupObject*>(group);
		std::vector<ErrorInterface*> errors = Errors(64);
		for (int i = 0; i < 64; ++i)
		{
			// Every fourth job succeeds: 16 of the 64 return null and 48 return an error. The
			// error made for a succeeding job is released here because no job hands it on.
			ErrorInterface* error = i % 4 == 3 ? nullptr : errors[i];
			if (!error)
				Release(errors[i]);
			auto* job = test::TestJob::Make(&_runs, &_destroyed, [error] { return error; });
			ASSERT_EQ(JobGroupImpl::AddJob(handle, RecordOf(job->Interface())), nullptr);
		}
		ASSERT_TRUE(EnqueueCoreJobGroup(group, GetDefaultQueue(), GetCurrentCoreThread()));
		EXPECT_TRUE(WaitCoreJobGroup(group, 0, NO_TIMEOUT));
		EXPECT_EQ(CountOf(group), 48);
		ReleaseCoreJobGroup(group);
	}
	// The retained groups destroyed their jobs with the last release, so all 320 are gone without
	// a further wait.
	EXPECT_EQ(_destroyed.load(), 5 * 64);
}

TEST_F(GroupResult, ThreadsWithoutSlotsWaitOnTheirStackRequests)
{
	JobGroup* group = CreateCoreJobGroup(0, 0, JOBGROUP_RETAINED);
	constexpr int THREADS = 8;
	constexpr int EACH = 200;
	// The errors are made up front and the outer vector no longer grows once the threads start, so
	// each thread reads its own list without a lock.
	std::vector<std::vector<ErrorInterface*>> errors;
	for (int t = 0; t < THREADS; ++t)
		errors.push_back(Errors(EACH));
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; ++t)
		threads.emplace_back([&, t] {
			for (ErrorInterface* error : errors[t])
				AddGroupError(group, error);
		});
	for (std::thread& thread : threads)
		thread.join();
	// The group is never enqueued; 8 threads with 200 errors each must leave 1600 entries, and a
	// lost update would show as a smaller count.
	EXPECT_EQ(CountOf(group), THREADS * EACH);
	ReleaseCoreJobGroup(group);
}

} // namespace
} // namespace tarvo::testing
