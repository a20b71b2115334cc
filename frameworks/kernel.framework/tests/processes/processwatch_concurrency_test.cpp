// The one watch thread under children started from several threads at once,
// and across its hand-over: every process is notified once, and the records
// the watch writes are read meanwhile without a lock.
#include <thread>

#include "processes/processfixture.h"

namespace tarvo::processtest
{
namespace
{

class ProcessWatchConcurrencyTest : public ProcessFixture
{
};

TEST_F(ProcessWatchConcurrencyTest, ChildrenStartedFromSeveralThreadsAreEachNotifiedOnce)
{
	constexpr int THREADS = 4;
	constexpr int PER_THREAD = 4;
	// Published once made, as a caller hands an object to another thread.
	std::vector<std::atomic<SystemProcessObject*>> processes(THREADS * PER_THREAD);
	std::vector<FinishCounter> counters(THREADS * PER_THREAD);
	std::atomic<bool> done{false};
	// Reads what the watch thread writes, as callers do.
	std::thread reader([&] {
		while (!done.load())
			for (std::atomic<SystemProcessObject*>& process : processes)
				if (SystemProcessComponent* self = ProcessOf(process.load()))
					static_cast<void>(self->_exitCode.load() + self->_signal.load());
	});
	std::vector<std::thread> starters;
	for (int t = 0; t < THREADS; ++t)
		starters.emplace_back([&, t] {
			for (int i = 0; i < PER_THREAD; ++i)
			{
				const int index = t * PER_THREAD + i;
				ArgumentList arguments{"exit", std::to_string(index % 7)};
				SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, arguments);
				Observe(process, counters[size_t(index)]);
				EXPECT_EQ(process->StartProcess(), nullptr);
				processes[size_t(index)].store(process);
			}
		});
	for (std::thread& starter : starters)
		starter.join();
	for (FinishCounter& counter : counters)
		EXPECT_TRUE(WaitForNotifications(counter, 1));
	// A second notification would come within a few passes.
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	done = true;
	reader.join();
	for (size_t i = 0; i < processes.size(); ++i)
	{
		EXPECT_EQ(counters[i]._count.load(), 1) << i;
		EXPECT_EQ(processes[i].load()->GetExitCode(), Int(i % 7));
		ReleaseObjectRef(processes[i].load());
	}
}

TEST_F(ProcessWatchConcurrencyTest, AStartRightAfterTheListEmptiedIsWatchedByANewThread)
{
	for (int round = 0; round < 8; ++round)
	{
		ArgumentList arguments{"exit", "0"};
		SystemProcessObject* process = Create(TARVO_PROCESS_TOOL, arguments);
		FinishCounter finished;
		Observe(process, finished);
		ASSERT_EQ(process->StartProcess(), nullptr);
		// The next round starts while this round's thread may still be ending.
		ASSERT_TRUE(WaitForNotifications(finished, 1)) << round;
		EXPECT_EQ(finished._count.load(), 1);
		ReleaseObjectRef(process);
	}
}

} // namespace
} // namespace tarvo::processtest
