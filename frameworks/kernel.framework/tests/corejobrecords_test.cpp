// The job records each thread keeps for its next jobs in front of the shared pool.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "memorytestsupport.h"
#include "threadtestsupport.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"

namespace tarvo
{
namespace
{

constexpr Int KEPT = 32;

class CoreJobRecords : public ::testing::Test
{
protected:
	~CoreJobRecords() override { coreJobPool.Destroy(); }

	// Attaches records to `count` fresh jobs, then lets every job die, which recycles the records.
	static std::vector<CoreJob*> RecycleRecords(Int count)
	{
		std::vector<test::TestJob*> jobs;
		std::vector<CoreJob*> records;
		for (Int i = 0; i < count; ++i)
		{
			jobs.push_back(test::TestJob::Make(nullptr));
			records.push_back(GetCoreJob(jobs.back()->Interface()));
		}
		for (Int i = 0; i < count; ++i)
			FinishJob(records[i], nullptr);
		return records;
	}

	static CoreJob* RecordOfFreshJob(test::TestJob*& job)
	{
		job = test::TestJob::Make(nullptr);
		return GetCoreJob(job->Interface());
	}

	testkit::TestSystemMethodTable _system;
};

TEST_F(CoreJobRecords, AThreadReusesItsLastRecordsAndSharesOnlyTheOnesBeyondWhatItKeeps)
{
	const std::vector<CoreJob*> records = RecycleRecords(KEPT + 8);
	EXPECT_EQ(coreJobPool.ApproximateFreeCount(), 8);
	test::TestJob* job = nullptr;
	EXPECT_EQ(RecordOfFreshJob(job), records[KEPT - 1]);
	EXPECT_EQ(coreJobPool.GetRecordCount(), KEPT + 8);
	ReleaseJobReference(job->Interface());
	ReturnLocalCoreJobs();
	EXPECT_EQ(coreJobPool.ApproximateFreeCount(), KEPT + 8);
}

TEST_F(CoreJobRecords, AThreadThatEndsHandsItsRecordsBack)
{
	std::thread([] { RecycleRecords(3); }).join();
	EXPECT_EQ(coreJobPool.ApproximateFreeCount(), 3);
	EXPECT_EQ(coreJobPool.GetRecordCount(), 3);
}

// The kept records went with the destroyed pool: the next job's record is built anew.
TEST_F(CoreJobRecords, RecordsKeptFromADestroyedPoolAreNeverHandedOut)
{
	RecycleRecords(2);
	coreJobPool.Destroy();
	test::TestJob* job = nullptr;
	CoreJob* record = RecordOfFreshJob(job);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(coreJobPool.GetRecordCount(), 1);
	EXPECT_FALSE(record->ownState.IsFinished());
	ReleaseJobReference(job->Interface());
	ReturnLocalCoreJobs();
	EXPECT_EQ(coreJobPool.ApproximateFreeCount(), 1);
}

} // namespace
} // namespace tarvo
