/*
 * Checks debugger detection from both sides: an ordinary process must report none, and a forked
 * child must report one once its parent has seized it, with a pipe holding the child back until
 * then.
 */
#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/debugger.h"

namespace tarvo
{
namespace
{

TEST(DebuggerTest, NotPresentInAPlainRun)
{
	EXPECT_FALSE(Debugger::IsPresent());
}

TEST(DebuggerTest, PresentInAChildItsParentTraces)
{
	int toChild[2];
	ASSERT_EQ(pipe(toChild), 0);
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		close(toChild[1]);
		char attached = 0;
		if (read(toChild[0], &attached, 1) != 1)
			_exit(3);
		if (attached == 's')
			_exit(4);
		// A traced process must not run exit handlers (LeakSanitizer refuses).
		_exit(Debugger::IsPresent() ? 0 : 1);
	}
	close(toChild[0]);
	// PTRACE_SEIZE attaches without stopping the child, so it can read its byte and exit with no
	// resume from here.
	const bool seized = ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
	const int seizeError = errno;
	const char go = seized ? 'g' : 's';
	EXPECT_EQ(write(toChild[1], &go, 1), 1);
	close(toChild[1]);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	if (!seized)
		GTEST_SKIP() << "ptrace is not permitted here (errno " << seizeError << ")";
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace tarvo
