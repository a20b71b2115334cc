#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "chooserprogram.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/testkit/testprogrampath.h"

namespace setup::testing
{
namespace
{

// Ends every child still running: the host, reparented to the test.
void EndChildren()
{
	for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
	{
		std::ifstream children(task.path() / "children");
		for (pid_t child; children >> child;)
			kill(child, SIGKILL);
	}
	while (waitpid(-1, nullptr, WNOHANG) > 0)
	{
	}
}

// Reads the pipe until every writer closed it or the time is up.
std::string ReadUntilClosed(int descriptor, std::chrono::seconds limit)
{
	const auto deadline = std::chrono::steady_clock::now() + limit;
	std::string text;
	char buffer[4096];
	while (std::chrono::steady_clock::now() < deadline)
	{
		pollfd input{descriptor, POLLIN, 0};
		if (poll(&input, 1, 100) <= 0)
			continue;
		const ssize_t count = read(descriptor, buffer, sizeof(buffer));
		if (count <= 0)
			break;
		text.append(buffer, size_t(count));
	}
	return text;
}

TEST(SetupInstallTest, InstalledChooserStartsTheInstalledHostWithTheChosenCode)
{
	tarvo::testkit::TemporaryFolder prefix;
	const std::string install =
		std::string(CMAKE_PROGRAM) + " --install " + BUILD_FOLDER + " --prefix " + prefix.Path() + " >/dev/null";
	ASSERT_EQ(system(install.c_str()), 0);
	ASSERT_TRUE(std::filesystem::exists(prefix.Path() + "/bin/TARVO-Inst.app/Contents/MacOS/TARVO-Inst"));
	EXPECT_FALSE(std::filesystem::exists(prefix.Path() + "/bin/TARVO-Inst.app/resource"));
	prefix.Make("bin/resource/modules/vx9plugin/lang0001de/vx9_language.str", "Deutsch\n");
	// The host prints its banner only with diagnostics on, and Setup gives it no other way to turn them on.
	std::ofstream(prefix.Path() + "/bin/resource/config.txt", std::ios::app) << "g_diagnostic=true\n";

	// The host outlives the chooser; the test reaps it.
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	int in[2];
	int out[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, in[0], 0);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_adddup2(&actions, out[1], 2);
	const std::string program = prefix.Path() + "/Setup";
	char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
	char* const environment[] = {nullptr};
	pid_t chooser = -1;
	ASSERT_EQ(posix_spawn(&chooser, program.c_str(), &actions, nullptr, argv, environment), 0);
	posix_spawn_file_actions_destroy(&actions);
	close(in[0]);
	close(out[1]);
	ASSERT_EQ(write(in[1], "1\n", 2), 2);
	// At the end of its input the host's command-line loop ends too.
	close(in[1]);
	EXPECT_EQ(WaitForExit(chooser, 10000), 0);
	const std::string output = ReadUntilClosed(out[0], std::chrono::seconds(60));
	close(out[0]);
	EXPECT_NE(output.find("Command line arguments : \"-language=de\""), std::string::npos) << output;
	// The sample module's strings are installed with the default language, which stands in for the missing "de".
	EXPECT_NE(output.find("Sample greeting: Hello"), std::string::npos) << output;
	// The pipe closes a moment before the host can be reaped.
	int status = -1;
	pid_t host = 0;
	for (int i = 0; i < 500 && (host = waitpid(-1, &status, WNOHANG)) == 0; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_GT(host, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EndChildren();
}

} // namespace
} // namespace setup::testing
