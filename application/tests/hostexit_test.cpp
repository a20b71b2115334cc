// A process that started the kernel and ends through exit() without the
// kernel's end: the exit handlers of the system run after the allocators'
// and must leave the status alone and report nothing. A thread of the probe
// still runs its code and reads a text an exit handler releases; it ends the
// process with 3 if either goes under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvo/testkit/hostharness.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

TEST(HostExitTest, AnExitWithoutTheKernelsEndEndsWithItsOwnStatus)
{
	struct Case
	{
		const char* _name;
		const char* _executable;
		const char* _fault;
		std::vector<std::string> _arguments;
		// The probe's log line of the exit, when the probe calls it.
		const char* _logged;
	};
	const Case cases[] = {
		{"on the main thread after the start", TARVO_FAULT_HOST, "exit", {}, nullptr},
		{"from an execution in a module library", TARVO_HOST_EXECUTABLE, "", {"probe_executions=a", "probe_exitStatus=7"}, "exit main=0\n"},
		{"from a job on a worker", TARVO_HOST_EXECUTABLE, "", {"probe_executions=a", "probe_exitStatus=7", "probe_exitFrom=worker"},
			"exit main=0\n"},
	};
	for (const Case& c : cases)
		for (const char* model : {"release", "debug"})
		{
			const std::string name = std::string(c._name) + ", " + model;
			testkit::HostHarness host{c._executable};
			host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
			host.SetEnvironment("TARVO_TEST_FAULT", c._fault);
			host.AddModuleLibrary(TARVO_PROBE_MODULE);
			const std::string log = host.TemporaryPath() + "/probe.log";
			std::vector<std::string> arguments = c._arguments;
			arguments.push_back(std::string("g_alloc=") + model);
			arguments.push_back("probe_log=" + log);
			const testkit::HostRunResult run = host.Run(arguments);
			EXPECT_TRUE(run.Exited(7)) << name << ": " << run._status << " " << run._signal << "\n" << run._output;
			for (const char* report : {"Sanitizer", "runtime error:"})
				EXPECT_EQ(run._output.find(report), std::string::npos) << name << "\n" << run._output;
			if (c._logged)
			{
				EXPECT_EQ(testkit::TemporaryFolder::Read(log), std::string("a main=0\n") + c._logged) << name;
			}
		}
}

} // namespace
} // namespace tarvo
