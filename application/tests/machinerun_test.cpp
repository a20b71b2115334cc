// The machines in two runs of the host that share one preferences folder:
// the local machine's start is announced once, its state is 10, its id is
// written to "rpc.prefs" by the first run and read back by the second, and it
// is not found among the machines added by id.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tarvo/testkit/hostharness.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

namespace fs = std::filesystem;

// The one "rpc.prefs" below the folder; empty when there is none or more.
std::string FindPrefs(const fs::path& folder)
{
	std::string found;
	int count = 0;
	for (const auto& entry : fs::recursive_directory_iterator(folder))
		if (entry.path().filename() == "rpc.prefs")
		{
			found = entry.path().string();
			++count;
		}
	return count == 1 ? found : "";
}

TEST(MachineRunTest, TheUniqueIdSurvivesARestartInRpcPrefs)
{
	testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
	host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
	host.AddModuleLibrary(TARVO_PROBE_MODULE);
	const std::string log = host.TemporaryPath() + "/probe.log";
	// The harness points XDG_CONFIG_HOME beside the runs' temporary folder.
	const fs::path config = fs::path(host.TemporaryPath()).parent_path() / "config";
	std::string ids[2];
	std::string prefs[2];
	for (int run = 0; run < 2; ++run)
	{
		fs::remove(log);
		const testkit::HostRunResult result = host.Run({"probe_executions=a", "probe_machine=1", "probe_log=" + log});
		ASSERT_TRUE(result.Exited(0)) << run << ": " << result._status << " " << result._signal << "\n" << result._output;
		const std::string logged = testkit::TemporaryFolder::Read(log);
		const std::string idLine = "machine state=10 id=";
		const size_t at = logged.find(idLine);
		ASSERT_NE(at, std::string::npos) << logged;
		ids[run] = logged.substr(at + idLine.size(), 36);
		EXPECT_NE(logged.find("statechange 0 10 local=1\n"), std::string::npos) << "the start is announced on the main thread\n" << logged;
		EXPECT_EQ(logged.find("statechange", logged.find("statechange") + 1), std::string::npos) << "once\n" << logged;
		EXPECT_NE(logged.find("machine lookup Machine not found: " + ids[run] + "\n"), std::string::npos) << logged;
		prefs[run] = testkit::TemporaryFolder::Read(FindPrefs(config));
	}
	EXPECT_EQ(ids[0].size(), 36u);
	EXPECT_EQ(ids[1], ids[0]) << "the second run reads the id back";
	EXPECT_EQ(prefs[1], prefs[0]) << "and leaves the file as it was";
	const std::string header = std::string("\xFF" "TARVO\x14", 7) + "net.tarvo.prefs.uuid\xFF";
	const std::string tail = std::string("\x00\x24", 2) + ids[0];
	ASSERT_GT(prefs[0].size(), header.size() + tail.size());
	EXPECT_EQ(prefs[0].substr(0, header.size()), header);
	EXPECT_EQ(prefs[0].substr(prefs[0].size() - tail.size()), tail);
	EXPECT_NE(FindPrefs(config).find("/Preferences/TARVO/"), std::string::npos) << FindPrefs(config);
}

} // namespace
} // namespace tarvo
