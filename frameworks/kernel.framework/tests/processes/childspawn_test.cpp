// Children start clean whatever the starting thread carries: an empty signal
// mask, default dispositions, and no descriptor of the host besides 0-2.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "sys_linux/childspawn.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

struct SpawnCase
{
	const char* name;
	SPAWNSEARCH search;
	Bool ownActions;
};

class ChildSpawnTest : public ::testing::TestWithParam<SpawnCase>
{
};

// Spawns the probe from a thread that blocks and ignores what the host does,
// with a descriptor left open without close-on-exec; the probe's report.
std::string SpawnProbeFromHostLikeThread(const SpawnCase& c, const std::string& report)
{
	std::string probe = TARVO_PROCESS_PROBE;
	std::string target = report;
	int spawnResult = -1;
	pid_t child = 0;
	// The signal mask belongs to a thread and a spawned child inherits that of its caller, so the
	// blocking happens in a thread of its own and the test's thread keeps its mask.
	std::thread starter([&] {
		sigset_t blocked;
		sigemptyset(&blocked);
		sigaddset(&blocked, SIGTERM);
		sigaddset(&blocked, SIGHUP);
		pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
		// Opened without O_CLOEXEC, this descriptor would survive the exec and show as a further
		// "fd:" line in the probe's report.
		const int leaked = open("/dev/null", O_RDONLY);
		char* const argv[] = {probe.data(), target.data(), nullptr};
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		spawnResult = SpawnChild(&child, probe.c_str(), argv, c.ownActions ? &actions : nullptr, c.search);
		posix_spawn_file_actions_destroy(&actions);
		close(leaked);
	});
	// The join makes spawnResult and child readable here. The child belongs to the process, not to
	// the thread that started it, so it can still be reaped.
	starter.join();
	EXPECT_EQ(spawnResult, 0);
	int status = -1;
	EXPECT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	return testkit::TemporaryFolder::Read(report);
}

TEST_P(ChildSpawnTest, TheChildStartsWithNoMaskNoIgnoredSignalAndOnlyItsStandardDescriptors)
{
	testkit::TemporaryFolder folder;
	struct sigaction ignore{};
	ignore.sa_handler = SIG_IGN;
	struct sigaction saved{};
	// Unlike the mask, dispositions are process-wide, and an ignored signal stays ignored across
	// exec. The old one is put back right after the probe's run.
	sigaction(SIGPIPE, &ignore, &saved);
	const std::string report = SpawnProbeFromHostLikeThread(GetParam(), folder.Path() + "/report");
	sigaction(SIGPIPE, &saved, nullptr);

	// Signal n is bit n - 1 of these masks: an inherited block of SIGHUP (1) and SIGTERM (15)
	// would read 4001 at the end of SigBlk, an ignored SIGPIPE (13) 1000 in SigIgn.
	const std::string expected = "argv:" + std::string(TARVO_PROCESS_PROBE) + "\nargv:" + folder.Path() +
		"/report\nfd:0\nfd:1\nfd:2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
	EXPECT_EQ(report, expected);
}

INSTANTIATE_TEST_SUITE_P(Searches, ChildSpawnTest,
	::testing::Values(SpawnCase{"ExactPathOwnActions", SPAWNSEARCH::EXACT_PATH, true},
		SpawnCase{"SearchedPathNoActions", SPAWNSEARCH::SEARCH_PATH, false}),
	[](const ::testing::TestParamInfo<SpawnCase>& info) { return std::string(info.param.name); });

TEST(ChildSpawnErrorTest, AMissingProgramAnswersTheErrorNumberAndStartsNothing)
{
	char program[] = "/nonexistent/tarvo-probe";
	char* const argv[] = {program, nullptr};
	pid_t child = 0;
	// The error number is the return value itself, not left in errno.
	EXPECT_EQ(SpawnChild(&child, program, argv, nullptr, SPAWNSEARCH::EXACT_PATH), ENOENT);
	// With WNOHANG, 0 would mean a child that still runs; -1 means there is none at all.
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child was left to reap";
}

} // namespace
} // namespace tarvo
