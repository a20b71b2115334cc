// The laid-out host under "DefaultRunLoopImpl": how it ends after the
// executions and on SIGTERM and SIGHUP, against the command-line loop, and
// where timer objects run under either loop.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tarvo/testkit/hostharness.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

TEST(DefaultRunLoopRunTest, AfterTheExecutionsTheHostEndsFromTheTerminatePathWithZero)
{
	testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
	host.WriteConfig("tarvo.RunLoop=DefaultRunLoopImpl\n");
	const testkit::HostRunResult run = host.Run({"g_diagnostic=true"}, std::chrono::seconds(30));
	EXPECT_TRUE(run.Exited(0)) << run._status << " " << run._signal << "\n" << run._output;
	EXPECT_EQ(run._output.find("Stop"), std::string::npos) << run._output;
}

TEST(DefaultRunLoopRunTest, AnExitObserversErrorWithoutAnIllegalStateErrorIsReportedAndGivesZero)
{
	struct Case
	{
		const char* _loop;
		int _status;
		bool _reported;
	};
	// The two rules differ on purpose: the command-line loop's end gives -1.
	const Case cases[] = {
		{"DefaultRunLoopImpl", 0, true},
		{"CmdLineRunLoopImpl", 255, false},
	};
	for (const Case& c : cases)
	{
		testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
		host.WriteConfig(std::string("tarvo.RunLoop=") + c._loop + "\n");
		host.AddModuleLibrary(TARVO_EXITERROR_MODULE);
		const testkit::HostRunResult run = host.Run({"g_diagnostic=true"}, std::chrono::seconds(30));
		EXPECT_TRUE(run.Exited(c._status)) << c._loop << ": " << run._status << " " << run._signal << "\n" << run._output;
		EXPECT_NE(run._output.find("exit observer\n"), std::string::npos) << c._loop << "\n" << run._output;
		EXPECT_EQ(run._output.find("uncaught error: ") != std::string::npos, c._reported) << c._loop << "\n" << run._output;
	}
}

TEST(DefaultRunLoopRunTest, TerminationSignalsEndTheMainThreadLoopInOrder)
{
	struct Case
	{
		const char* _loop;
		int _signal;
		// 0: an orderly end with status 0; else the signal that ended the host.
		int _endedBy;
	};
	const Case cases[] = {
		{"DefaultRunLoopImpl", SIGTERM, 0},
		{"DefaultRunLoopImpl", SIGHUP, 0},
		{"CmdLineRunLoopImpl", SIGTERM, SIGTERM},
		{"CmdLineRunLoopImpl", SIGHUP, SIGHUP},
	};
	for (const Case& c : cases)
	{
		testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
		host.WriteConfig(std::string("tarvo.RunLoop=") + c._loop + "\n");
		host.AddModuleLibrary(TARVO_KEEPRUNNING_MODULE);
		// Its observer shows that the exit observers ran.
		host.AddModuleLibrary(TARVO_EXITERROR_MODULE);
		host.SignalWhenOutputHolds("keep running", c._signal);
		const testkit::HostRunResult run = host.Run({}, std::chrono::seconds(30));
		const std::string name = std::string(c._loop) + " " + strsignal(c._signal);
		EXPECT_FALSE(run._timedOut) << name << "\n" << run._output;
		if (c._endedBy == 0)
			EXPECT_TRUE(run.Exited(0)) << name << ": " << run._status << " " << run._signal << "\n" << run._output;
		else
			EXPECT_EQ(run._signal, c._endedBy) << name << ": " << run._status << "\n" << run._output;
		EXPECT_EQ(run._output.find("exit observer\n") != std::string::npos, c._endedBy == 0) << name << "\n" << run._output;
	}
}

TEST(DefaultRunLoopRunTest, StoppingTheLoopCancelsTheRunningExecution)
{
	testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
	host.WriteConfig("tarvo.RunLoop=DefaultRunLoopImpl\n");
	host.AddModuleLibrary(TARVO_PROBE_MODULE);
	const std::string log = host.TemporaryPath() + "/probe.log";
	// The execution waits for its cancel; another thread sets state 2, which stops the loop.
	const testkit::HostRunResult run =
		host.Run({"probe_executions=a", "probe_awaitCancel=1", "probe_laterState=2", "probe_log=" + log}, std::chrono::seconds(30));
	EXPECT_TRUE(run.Exited(0)) << run._status << " " << run._signal << "\n" << run._output;
	EXPECT_EQ(testkit::TemporaryFolder::Read(log), "a main=0\na cancelled\n") << run._output;
}

TEST(DefaultRunLoopRunTest, TimerObjectsRunOnTheirQueueAndEndUnderEitherLoop)
{
	struct Case
	{
		const char* _loop;
		const char* _queue;
		const char* _interval;
		// "1" when the job runs on the main thread.
		const char* _onMain;
	};
	// The probe's timer first fires 50 ms after the execution started it; a
	// periodic one is cancelled by its own job's third run, a one-shot ends
	// after its run. Main-queue timers run on the main thread: through the
	// loop's own timer, or through the queue under the command-line loop.
	const std::string periodic = "timer 1 main=%\ntimer 2 main=%\ntimer 3 main=%\ntimer finished\n";
	const Case cases[] = {
		{"DefaultRunLoopImpl", "main", "30", "1"},
		{"DefaultRunLoopImpl", "main", "0", "1"},
		{"DefaultRunLoopImpl", "current", "30", "0"},
		{"CmdLineRunLoopImpl", "main", "30", "1"},
		{"CmdLineRunLoopImpl", "current", "30", "0"},
		{"CmdLineRunLoopImpl", "current", "0", "0"},
	};
	for (const Case& c : cases)
	{
		testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
		host.WriteConfig(std::string("tarvo.RunLoop=") + c._loop + "\n");
		host.AddModuleLibrary(TARVO_PROBE_MODULE);
		const std::string log = host.TemporaryPath() + "/probe.log";
		const testkit::HostRunResult run = host.Run({"probe_executions=a", "probe_timerQueue=" + std::string(c._queue),
														"probe_timerInterval=" + std::string(c._interval), "probe_log=" + log},
			std::chrono::seconds(30));
		const std::string name = std::string(c._loop) + " " + c._queue + " " + c._interval;
		EXPECT_TRUE(run.Exited(0)) << name << ": " << run._status << " " << run._signal << "\n" << run._output;
		std::string expected = std::string(c._interval) == "0" ? "timer 1 main=%\ntimer finished\n" : periodic;
		for (size_t at = expected.find('%'); at != std::string::npos; at = expected.find('%'))
			expected.replace(at, 1, c._onMain);
		EXPECT_EQ(testkit::TemporaryFolder::Read(log), "a main=0\n" + expected) << name << "\n" << run._output;
	}
}

} // namespace
} // namespace tarvo
