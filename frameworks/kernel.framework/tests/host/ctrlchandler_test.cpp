// Ctrl-C and the log file in child processes: SIGINT must end the process
// at once, or not at all, and a written line must be on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "implementation/host/ctrlchandler.h"
#include "implementation/host/systemimpl.h"
#include "host/systemoutputtestsupport.h"

namespace tarvo
{
namespace
{

int atExitPipe = -1;

void ReportAtExit()
{
	if (write(atExitPipe, "x", 1) < 0)
		_exit(9);
}

struct ChildResult
{
	int status;
	// What the child's at-exit handler wrote.
	std::string atExit;
};

// Runs body in a child whose at-exit handler writes into a pipe; the child
// leaves with status 0 when body returns.
ChildResult RunChild(const std::function<void()>& body)
{
	int fds[2];
	EXPECT_EQ(pipe(fds), 0);
	fflush(stdout);
	const pid_t child = fork();
	if (child == 0)
	{
		close(fds[0]);
		atExitPipe = fds[1];
		atexit(&ReportAtExit);
		body();
		exit(0);
	}
	close(fds[1]);
	int status = 0;
	EXPECT_EQ(waitpid(child, &status, 0), child);
	ChildResult result{status, {}};
	char buffer[16];
	ssize_t n;
	while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
		result.atExit.append(buffer, size_t(n));
	close(fds[0]);
	return result;
}

void DoNothing(int) {}

// What the thread system installs when it starts.
void InstallDoNothingHandler()
{
	struct sigaction action{};
	action.sa_handler = &DoNothing;
	sigemptyset(&action.sa_mask);
	sigaction(SIGINT, &action, nullptr);
}

TEST(CtrlCHandlerTest, InterruptEndsTheProcessAtOnceWithStatusThree)
{
	const ChildResult result = RunChild([] {
		InstallDoNothingHandler();
		g_ctrlCTerminates = true;
		InstallCtrlCHandler();
		InstallCtrlCHandler();
		raise(SIGINT);
		// Not reached.
		_exit(1);
	});
	ASSERT_TRUE(WIFEXITED(result.status));
	EXPECT_EQ(WEXITSTATUS(result.status), 3);
	EXPECT_EQ(result.atExit, "") << "an at-exit handler ran";
}

TEST(CtrlCHandlerTest, HandlerIsInstalledOnceWithAnEmptyMaskAndNoFlags)
{
	const ChildResult result = RunChild([] {
		g_ctrlCTerminates = true;
		InstallCtrlCHandler();
		struct sigaction first{};
		sigaction(SIGINT, nullptr, &first);
		InstallCtrlCHandler();
		struct sigaction second{};
		sigaction(SIGINT, nullptr, &second);
		bool emptyMask = true;
		for (int signal = 1; signal < NSIG; ++signal)
			emptyMask = emptyMask && sigismember(&first.sa_mask, signal) != 1;
		// The C library adds a restorer flag of its own; none of these is set.
		const int flags = SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND | SA_ONSTACK | SA_NOCLDSTOP;
		const bool right = first.sa_handler == &TerminateOnInterrupt && second.sa_handler == &TerminateOnInterrupt &&
						   (first.sa_flags & flags) == 0 && emptyMask;
		_exit(right ? 0 : 1);
	});
	ASSERT_TRUE(WIFEXITED(result.status));
	EXPECT_EQ(WEXITSTATUS(result.status), 0);
}

TEST(CtrlCHandlerTest, WithoutTheKeyInterruptKeepsTheDoNothingHandler)
{
	const ChildResult result = RunChild([] {
		InstallDoNothingHandler();
		g_ctrlCTerminates = false;
		InstallCtrlCHandler();
		raise(SIGINT);
	});
	ASSERT_TRUE(WIFEXITED(result.status));
	EXPECT_EQ(WEXITSTATUS(result.status), 0);
	EXPECT_EQ(result.atExit, "x");
}

TEST(LogFileTest, WrittenLineIsOnDiskWhenTheProcessIsKilledRightAfter)
{
	test::TemporaryLogFile log;
	const std::string path = log.GetPath();
	const ChildResult result = RunChild([&path] {
		if (!OpenLogFile(path.c_str()))
			_exit(1);
		System::WriteOutput("CRITICAL: last words\n");
		raise(SIGKILL);
	});
	ASSERT_TRUE(WIFSIGNALED(result.status));
	EXPECT_EQ(WTERMSIG(result.status), SIGKILL);
	EXPECT_EQ(log.Read(), "CRITICAL: last words\n");
}

} // namespace
} // namespace tarvo
