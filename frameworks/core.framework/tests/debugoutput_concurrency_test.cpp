/*
 * Lets a group of threads print warnings at once, then reads the captured output back line by
 * line, so that a torn, lost or doubled line shows as a mismatch or a wrong count.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "debugoutputfixture.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

constexpr int WRITERS = testkit::RACE_THREADS;
constexpr int LINES = 300;

class DebugOutputRaceTest : public testing::DebugOutputFixture
{
};

TEST_F(DebugOutputRaceTest, ThreadsPrintingAtOnceTearNoLine)
{
	testkit::StdoutCapture capture;
	testkit::RunTogether([](int t) {
		// Length and letter both depend on the thread: thread 2 prints 200 times 'c'. A piece of
		// another thread's line therefore breaks the prefix comparison below.
		const std::string text = "thread " + std::to_string(t) + " " + std::string(size_t(100 + 50 * t), char('a' + t));
		for (int i = 0; i < LINES; ++i)
			DebugOutput(0x40000002, text.c_str(), i, "/r/race");
	});
	std::istringstream lines(capture.Finish());
	std::map<int, int> perThread;
	for (std::string line; std::getline(lines, line);)
	{
		int t = -1;
		ASSERT_EQ(sscanf(line.c_str(), "WARNING: thread %d", &t), 1) << line;
		ASSERT_GE(t, 0);
		ASSERT_LT(t, WRITERS);
		const std::string text = "WARNING: thread " + std::to_string(t) + " " + std::string(size_t(100 + 50 * t), char('a' + t)) + " [race(";
		ASSERT_EQ(line.compare(0, text.size(), text), 0) << line;
		ASSERT_EQ(line.back(), ']') << line;
		++perThread[t];
	}
	for (int t = 0; t < WRITERS; ++t)
		EXPECT_EQ(perThread[t], LINES);
}

} // namespace
} // namespace tarvo
