// A full disk as RLIMIT_FSIZE gives it: the work runs in a forked child with
// the limit set and SIGXFSZ ignored, so that the limit stays there, and
// reports a text back through a pipe. Plain builds only: a sanitizer's
// runtime does not survive the fork.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace tarvo::testkit
{

// The child's report; a child that fails to set the limit or to report
// fails the test.
inline std::string RunUnderFileSizeLimit(rlim_t limit, const std::function<std::string()>& work)
{
	int channel[2];
	if (pipe(channel) != 0)
	{
		ADD_FAILURE() << "pipe";
		return {};
	}
	const pid_t child = fork();
	if (child == 0)
	{
		close(channel[0]);
		signal(SIGXFSZ, SIG_IGN);
		rlimit current{};
		getrlimit(RLIMIT_FSIZE, &current);
		current.rlim_cur = limit;
		if (setrlimit(RLIMIT_FSIZE, &current) != 0)
			_exit(2);
		const std::string report = work();
		const ssize_t written = write(channel[1], report.data(), report.size());
		_exit(written == ssize_t(report.size()) ? 0 : 3);
	}
	close(channel[1]);
	std::string report;
	char buffer[4096];
	for (ssize_t count; child > 0 && (count = read(channel[0], buffer, sizeof(buffer))) > 0;)
		report.append(buffer, size_t(count));
	close(channel[0]);
	int status = 0;
	EXPECT_GT(child, 0) << "fork";
	EXPECT_TRUE(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	return report;
}

} // namespace tarvo::testkit
