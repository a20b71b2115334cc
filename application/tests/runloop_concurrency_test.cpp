// Wake-ups from eight threads while the main thread enters and leaves the
// run loop, which builds and tears down the shared objects each time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cmdlinerunloop.h"
#include "errorfixture.h"
#include "runloopdoubles.h"
#include "runloopshared.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo
{
namespace
{

const RunLoopTable& Loop()
{
	return *reinterpret_cast<const RunLoopTable*>(GetCmdLineRunLoopImplRecord()._functions);
}

class RunLoopConcurrencyTest : public testing::ErrorFixture
{
protected:
	void TearDown() override
	{
		FreeRunLoopObjects(true);
		ReleaseRunLoopConditions();
		EXPECT_EQ(_doubles._liveObjects.load(), 0) << "nothing built twice, nothing freed twice";
		ErrorFixture::TearDown();
	}

	runlooptest::RunLoopDoubles _doubles;
};

TEST_F(RunLoopConcurrencyTest, WakeUpsMeetRunsThatBuildAndFreeTheObjects)
{
	constexpr int RUNS = 200;
	// Every run makes one pass: the exit flag is never cleared.
	Loop().Exit();
	std::atomic<bool> done{false};
	std::vector<std::thread> wakers;
	for (int t = 0; t < testkit::RACE_THREADS; ++t)
		wakers.emplace_back([&] {
			while (!done.load())
				Loop().WakeUp();
		});
	for (int run = 0; run < RUNS; ++run)
		EXPECT_EQ(Loop().Run(), nullptr);
	done = true;
	for (std::thread& waker : wakers)
		waker.join();
	EXPECT_EQ(_doubles._exitNotifications.load(), RUNS);
}

} // namespace
} // namespace tarvo
