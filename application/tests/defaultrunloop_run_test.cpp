// The laid-out host under "DefaultRunLoopImpl": how it ends after the
// executions and on SIGTERM and SIGHUP, against the command-line loop.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tarvo/testkit/hostharness.h"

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
		host.SignalWhenOutputHolds("keep running", c._signal);
		const testkit::HostRunResult run = host.Run({}, std::chrono::seconds(30));
		const std::string name = std::string(c._loop) + " " + strsignal(c._signal);
		EXPECT_FALSE(run._timedOut) << name << "\n" << run._output;
		if (c._endedBy == 0)
			EXPECT_TRUE(run.Exited(0)) << name << ": " << run._status << " " << run._signal << "\n" << run._output;
		else
			EXPECT_EQ(run._signal, c._endedBy) << name << ": " << run._status << "\n" << run._output;
	}
}

} // namespace
} // namespace tarvo
