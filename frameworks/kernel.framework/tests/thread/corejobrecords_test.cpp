// The job records each thread keeps for its next jobs in front of the shared pool.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "memory/memorytestsupport.h"
#include "thread/threadtestsupport.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"

namespace tarvo
{
namespace
{

constexpr Int KEPT = 32;

// Records taken for `count` fresh jobs; the jobs stay alive.
std::vector<CoreJob*> TakeRecords(Int count, std::vector<test::TestJob*>& jobs)
{
	std::vector<CoreJob*> records;
	for (Int i = 0; i < count; ++i)
	{
		jobs.push_back(test::TestJob::Make(nullptr));
		records.push_back(GetCoreJob(jobs.back()->Interface()));
	}
	return records;
}

class CoreJobRecords : public ::testing::Test
{
protected:
	~CoreJobRecords() override { coreJobPool.Destroy(); }

	// Attaches records to `count` fresh jobs, then lets every job die, which recycles the records.
	static std::vector<CoreJob*> RecycleRecords(Int count)
	{
		std::vector<test::TestJob*> jobs;
		const std::vector<CoreJob*> records = TakeRecords(count, jobs);
		for (CoreJob* record : records)
			FinishJob(record, nullptr);
		return records;
	}

	testkit::TestSystemMethodTable _system;
};

void ReleaseJobs(std::vector<test::TestJob*>& jobs)
{
	for (test::TestJob* job : jobs)
		ReleaseJobReference(job->Interface());
	jobs.clear();
}

std::set<CoreJob*> AsSet(const std::vector<CoreJob*>& records)
{
	return {records.begin(), records.end()};
}

// Beyond what a thread keeps, its records go to the shared queue as one batch
// and come back from it as one; none is lost or handed out twice.
TEST_F(CoreJobRecords, RecordsBeyondWhatAThreadKeepsPassThroughTheSharedQueueInBatches)
{
	const std::vector<CoreJob*> recycled = RecycleRecords(KEPT + 8);
	EXPECT_EQ(coreJobPool.ApproximateFreeCount(), 1);
	std::vector<test::TestJob*> jobs;
	std::vector<CoreJob*> taken = TakeRecords(1, jobs);
	EXPECT_EQ(taken[0], recycled.back());
	const std::vector<CoreJob*> more = TakeRecords(KEPT + 7, jobs);
	taken.insert(taken.end(), more.begin(), more.end());
	EXPECT_EQ(AsSet(taken), AsSet(recycled));
	EXPECT_EQ(coreJobPool.GetRecordCount(), KEPT + 8);
	EXPECT_EQ(coreJobPool.ApproximateFreeCount(), 0);
	ReleaseJobs(jobs);
}

TEST_F(CoreJobRecords, AThreadThatEndsHandsItsRecordsBack)
{
	std::vector<CoreJob*> recycled;
	std::thread([&recycled] { recycled = RecycleRecords(3); }).join();
	std::vector<test::TestJob*> jobs;
	EXPECT_EQ(AsSet(TakeRecords(3, jobs)), AsSet(recycled));
	EXPECT_EQ(coreJobPool.GetRecordCount(), 3);
	ReleaseJobs(jobs);
}

// A thread that used part of a batch and ends gives the rest back as it came,
// beside a batch of what it recycled itself: no record is lost, and no batch
// grows beyond what a thread keeps.
TEST_F(CoreJobRecords, AThreadEndingWithPartOfABatchGivesTheRestBackApart)
{
	const std::vector<CoreJob*> recycled = RecycleRecords(KEPT + 8);
	std::thread([] { RecycleRecords(1); }).join();
	EXPECT_EQ(coreJobPool.ApproximateFreeCount(), 2);
	std::vector<test::TestJob*> jobs;
	EXPECT_EQ(AsSet(TakeRecords(KEPT + 8, jobs)), AsSet(recycled));
	EXPECT_EQ(coreJobPool.GetRecordCount(), KEPT + 8);
	ReleaseJobs(jobs);
}

// The kept records went with the destroyed pool: the next job's record is built anew.
TEST_F(CoreJobRecords, RecordsKeptFromADestroyedPoolAreNeverHandedOut)
{
	RecycleRecords(2);
	coreJobPool.Destroy();
	std::vector<test::TestJob*> jobs;
	const std::vector<CoreJob*> taken = TakeRecords(1, jobs);
	ASSERT_NE(taken[0], nullptr);
	EXPECT_EQ(coreJobPool.GetRecordCount(), 1);
	EXPECT_FALSE(taken[0]->ownState.IsFinished());
	ReleaseJobs(jobs);
}

} // namespace
} // namespace tarvo
