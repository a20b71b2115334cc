// The kept-line list across blocks and up to its limit. Each test fills the
// process-wide list, so each starts from what is kept already.
#include <gtest/gtest.h>

#include <string>

#include "host/systemoutputtestsupport.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using test::GetKeptCount;

// Callers pass the kept count as from, so that line i lands at index i. Nothing is written if the
// list is already that long.
void KeepNumberedLines(Int from, Int to)
{
	for (Int i = from; i < to; ++i)
		System::WriteOutput(("CRITICAL: line " + std::to_string(i) + "\n").c_str());
}

std::string Unstamped(const char* kept)
{
	// Kept lines carry an 11-character stamp before their text.
	return std::string(kept).substr(11);
}

TEST(CriticalLinesTest, SecondBlockStartsAtIndex1024)
{
	testkit::StdoutCapture capture;
	// Indexes 0 to 1023 fill the first block, so 1030 lines reach six entries into the second.
	KeepNumberedLines(GetKeptCount(), 1030);
	capture.Finish();
	EXPECT_EQ(Unstamped(System::GetCriticalLine(1023, nullptr)), "CRITICAL: line 1023\n");
	EXPECT_EQ(Unstamped(System::GetCriticalLine(1024, nullptr)), "CRITICAL: line 1024\n");
	EXPECT_EQ(Unstamped(System::GetCriticalLine(1029, nullptr)), "CRITICAL: line 1029\n");
}

TEST(CriticalLinesTest, FailedBlockKeepsNothing)
{
	testkit::StdoutCapture capture;
	// 2048 lines are two full blocks of 1024.
	KeepNumberedLines(GetKeptCount(), 2048);
	{
		// The next line needs a new block: its storage fails.
		test::FailingLineHeap heap(1);
		System::WriteOutput("CRITICAL: no block\n");
	}
	EXPECT_EQ(capture.Finish().substr(0, 10), "CRITICAL: ");
	EXPECT_EQ(GetKeptCount(), 2048);
	// Takes index 2048, so the failed line left no gap behind.
	System::WriteOutput("CRITICAL: line 2048\n");
	EXPECT_EQ(Unstamped(System::GetCriticalLine(2048, nullptr)), "CRITICAL: line 2048\n");
}

TEST(CriticalLinesTest, AtMost10000LinesAreKept)
{
	test::TemporaryLogFile log;
	testkit::StdoutCapture capture;
	// Filled before the log is opened, so the log receives only the line past the limit.
	KeepNumberedLines(GetKeptCount(), 10000);
	capture.Finish();
	ASSERT_EQ(GetKeptCount(), 10000);
	ASSERT_TRUE(OpenLogFile(log.GetPath().c_str()));
	testkit::StdoutCapture more;
	// Past the limit a line still reaches stdout and the log; it just isn't kept.
	System::WriteOutput("CRITICAL: line 10000\n");
	EXPECT_EQ(more.Finish(), "CRITICAL: line 10000\n");
	EXPECT_EQ(log.Read(), "CRITICAL: line 10000\n");
	EXPECT_EQ(GetKeptCount(), 10000);
	EXPECT_EQ(System::GetCriticalLine(10000, nullptr), nullptr);
	EXPECT_EQ(Unstamped(System::GetCriticalLine(9999, nullptr)), "CRITICAL: line 9999\n");
}

} // namespace
} // namespace tarvo
