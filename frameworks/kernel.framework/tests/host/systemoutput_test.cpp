/*
 * Checks where System::WriteOutput sends a line: to standard output, to the log file while one is
 * open, and, if it contains the upper-case critical word, to a list of kept lines stamped with the
 * local time. Other tests cover the channel mask and the conditions under which a log file is
 * opened. The kept list is shared by the whole process and grows from test to test, so tests take
 * its count first and use that as the index of the next kept line.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>
#include <thread>

#include "host/systemoutputtestsupport.h"
#include "tarvo/debugoutput.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using test::GetKeptCount;

// The local time of now as "[%H:%M:%S] ".
std::string Stamp(time_t when)
{
	// Five past nine and seven seconds gives "[09:05:07] ", with the trailing space that separates
	// the stamp from the line.
	tm local{};
	localtime_r(&when, &local);
	char text[31];
	strftime(text, sizeof(text), "[%H:%M:%S] ", &local);
	return text;
}

TEST(SystemOutputTest, OutputChannelsFollowTheThreeSwitches)
{
	// Warning alone gives 2 and diagnostic with critical gives 5, so all three make 7.
	struct Case
	{
		Bool diagnostic, warning, critical;
		UInt32 mask;
	};
	// The switches are globals, so they are put back at the end. The checks between are EXPECT,
	// not ASSERT, so that a mismatch does not skip the restoring.
	const Bool saved[] = {g_diagnostic, g_warning, g_critical};
	EXPECT_EQ(System::GetOutputChannels(), 6u) << "the defaults";
	for (const Case& c : {Case{true, false, true, 5}, Case{false, false, false, 0}, Case{true, true, true, 7}, Case{false, true, false, 2}})
	{
		g_diagnostic = c.diagnostic;
		g_warning = c.warning;
		g_critical = c.critical;
		EXPECT_EQ(System::GetOutputChannels(), c.mask);
	}
	g_diagnostic = saved[0];
	g_warning = saved[1];
	g_critical = saved[2];
}

TEST(SystemOutputTest, CriticalLineIsKeptWithTheLocalTimeOfTheWrite)
{
	const Int before = GetKeptCount();
	const char* const line = "Stop: disk full CRITICAL: [unit(12)]\n";
	// The clock may tick during the write, so the stamp may match the second before or the second
	// after it. Only the kept copy has a stamp; standard output gets the bare line.
	const time_t start = time(nullptr);
	testkit::StdoutCapture capture;
	System::WriteOutput(line);
	const time_t end = time(nullptr);
	EXPECT_EQ(capture.Finish(), line);
	Int count = 0;
	const char* kept = System::GetCriticalLine(before, &count);
	EXPECT_EQ(count, before + 1);
	ASSERT_NE(kept, nullptr);
	const std::string text = kept;
	EXPECT_TRUE(text == Stamp(start) + line || text == Stamp(end) + line) << text;
}

TEST(SystemOutputTest, OnlyTheUpperCaseWordKeepsALine)
{
	const Int before = GetKeptCount();
	testkit::StdoutCapture capture;
	System::WriteOutput("critical: not kept\n");
	System::WriteOutput("Critical: not kept\n");
	System::WriteOutput("CRITICAL:kept\n");
	EXPECT_EQ(capture.Finish(), "critical: not kept\nCritical: not kept\nCRITICAL:kept\n");
	EXPECT_EQ(GetKeptCount(), before + 1);
	EXPECT_NE(std::string(System::GetCriticalLine(before, nullptr)).find("] CRITICAL:kept\n"), std::string::npos);
}

TEST(SystemOutputTest, IndexOutsideTheListGivesNull)
{
	// Writes a line of its own so that count - 1 is a valid index even when this test runs alone.
	System::WriteOutput("CRITICAL: one\n");
	const Int count = GetKeptCount();
	ASSERT_GT(count, 0);
	EXPECT_EQ(System::GetCriticalLine(count, nullptr), nullptr);
	EXPECT_EQ(System::GetCriticalLine(-1, nullptr), nullptr);
	// No count can be -7, so a change shows that the count is stored even when the index is
	// refused. GetKeptCount relies on this when the list is empty.
	Int seen = -7;
	EXPECT_EQ(System::GetCriticalLine(-1, &seen), nullptr);
	EXPECT_EQ(seen, count);
	EXPECT_NE(System::GetCriticalLine(count - 1, nullptr), nullptr);
}

TEST(SystemOutputTest, BusyListKeepsNothingAndDoesNotWait)
{
	test::TemporaryLogFile log;
	ASSERT_TRUE(OpenLogFile(log.GetPath().c_str()));
	const Int before = GetKeptCount();
	// Held by the writing thread itself, so a write that waited for the lock could not get on. It
	// has to give up keeping the line, while both outputs still receive it.
	GetCriticalLineLock().Lock();
	testkit::StdoutCapture capture;
	const auto start = std::chrono::steady_clock::now();
	System::WriteOutput("CRITICAL: while busy\n");
	const auto waited = std::chrono::steady_clock::now() - start;
	GetCriticalLineLock().Unlock();
	EXPECT_EQ(capture.Finish(), "CRITICAL: while busy\n");
	EXPECT_EQ(log.Read(), "CRITICAL: while busy\n");
	EXPECT_EQ(GetKeptCount(), before);
	EXPECT_LT(waited, std::chrono::seconds(1));
}

TEST(SystemOutputTest, LineGoesToTheLogFileAndStandardOutputUnchanged)
{
	test::TemporaryLogFile log;
	ASSERT_TRUE(OpenLogFile(log.GetPath().c_str()));
	testkit::StdoutCapture capture;
	System::WriteOutput("first line\n");
	// The percent sign shows that the text is not treated as a format, and the missing newline
	// that none is added.
	System::WriteOutput("no newline, 100% as given");
	EXPECT_EQ(capture.Finish(), "first line\nno newline, 100% as given");
	// Read opens the file separately while the log is still open, so a line must have reached the
	// file by the time WriteOutput returns.
	EXPECT_EQ(log.Read(), "first line\nno newline, 100% as given");
}

TEST(SystemOutputTest, SilencedConsoleStillKeepsCriticalLines)
{
	test::TemporaryLogFile log;
	ASSERT_TRUE(OpenLogFile(log.GetPath().c_str()));
	const Int before = GetKeptCount();
	SetConsoleOutputDisabled(true);
	testkit::StdoutCapture capture;
	System::WriteOutput("CRITICAL: quiet\n");
	System::WriteOutput("plain quiet\n");
	const std::string printed = capture.Finish();
	// Switched back before the ASSERT below, which could leave the test with the console still
	// silent. The switch silences the log file too, but not the keeping of lines.
	SetConsoleOutputDisabled(false);
	EXPECT_EQ(printed, "");
	EXPECT_EQ(log.Read(), "");
	ASSERT_EQ(GetKeptCount(), before + 1);
	EXPECT_NE(std::string(System::GetCriticalLine(before, nullptr)).find("CRITICAL: quiet\n"), std::string::npos);
}

TEST(SystemOutputTest, ClosedLogFileLeavesStandardOutputOnly)
{
	test::TemporaryLogFile log;
	ASSERT_TRUE(OpenLogFile(log.GetPath().c_str()));
	System::WriteOutput("logged\n");
	CloseLogFile();
	EXPECT_EQ(GetLogFile(), nullptr);
	testkit::StdoutCapture capture;
	System::WriteOutput("after close\n");
	EXPECT_EQ(capture.Finish(), "after close\n");
	EXPECT_EQ(log.Read(), "logged\n");
	// Closing without an open log must do no harm; the destructor of log does it once more.
	CloseLogFile();
}

TEST(SystemOutputTest, LogFileIsCreatedAnewPrivateAndCloseOnExec)
{
	test::TemporaryLogFile log;
	{
		std::ofstream old(log.GetPath());
		old << "old contents";
	}
	chmod(log.GetPath().c_str(), 0644);
	ASSERT_TRUE(OpenLogFile(log.GetPath().c_str()));
	EXPECT_EQ(log.Read(), "");
	EXPECT_NE(fcntl(fileno(GetLogFile()), F_GETFD) & FD_CLOEXEC, 0);
	CloseLogFile();

	// With the old file gone, the second open has to create one, which shows the mode given to a
	// new file.
	unlink(log.GetPath().c_str());
	ASSERT_TRUE(OpenLogFile(log.GetPath().c_str()));
	struct stat status{};
	ASSERT_EQ(stat(log.GetPath().c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0600u);
	CloseLogFile();
}

TEST(SystemOutputTest, LogFileIsNeverOpenedThroughASymbolicLink)
{
	test::TemporaryLogFile log;
	const std::string target = log.GetPath();
	{
		std::ofstream kept(target);
		kept << "must stay";
	}
	// The destructor of log unlinks this very name; under another, the folder would not be empty
	// and rmdir would fail.
	const std::string link = log.GetFolder() + "/link.txt";
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
	EXPECT_FALSE(OpenLogFile(link.c_str()));
	EXPECT_EQ(GetLogFile(), nullptr);
	// The refusal has to come before the file is emptied, or the link's target would lose its
	// text.
	EXPECT_EQ(log.Read(), "must stay");
}

// A log file that is already there, with the text "old" and the mode.
void PlaceLogFile(const std::string& path, mode_t mode)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
	ASSERT_GE(fd, 0);
	// The mode given to open is cut by the umask: 0644 under a umask of 077 would become 0600, and
	// the tests that expect 0644 to be changed or kept would prove nothing.
	ASSERT_EQ(fchmod(fd, mode), 0) << "not narrowed by the umask";
	ASSERT_EQ(write(fd, "old", 3), 3);
	close(fd);
}

TEST(SystemOutputTest, AnOwnLogFileThatIsThereIsEmptiedAndMadePrivate)
{
	test::TemporaryLogFile log;
	PlaceLogFile(log.GetPath(), 0644);
	ASSERT_TRUE(OpenLogFile(log.GetPath().c_str()));
	struct stat status{};
	ASSERT_EQ(stat(log.GetPath().c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 07777, 0600u);
	EXPECT_EQ(log.Read(), "");
}

TEST(SystemOutputTest, ALogFileOfAnotherUserIsNeitherUsedNorChanged)
{
	// The superuser may open the file whatever its mode, so the refusal below must come from the
	// owner and not from missing permission. Text and mode must both survive, so the owner is
	// checked before either is changed.
	if (geteuid() != 0)
		GTEST_SKIP() << "only the superuser can give a file to another user";
	test::TemporaryLogFile log;
	PlaceLogFile(log.GetPath(), 0644);
	ASSERT_EQ(chown(log.GetPath().c_str(), 65534, 65534), 0);
	EXPECT_FALSE(OpenLogFile(log.GetPath().c_str()));
	EXPECT_EQ(GetLogFile(), nullptr);
	EXPECT_EQ(log.Read(), "old");
	struct stat status{};
	ASSERT_EQ(stat(log.GetPath().c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(SystemOutputTest, TextThatCannotBeHadStaysANullEntryThatCounts)
{
	// Make sure a block with room is in use, so the next call is the text.
	System::WriteOutput("CRITICAL: room\n");
	const Int before = GetKeptCount();
	// At a multiple of 1024 the next line would need a new block first, and the single failing
	// call would hit that block instead of the text.
	ASSERT_NE(before % 1024, 0);
	{
		test::FailingLineHeap heap(1);
		System::WriteOutput("CRITICAL: lost text\n");
	}
	Int count = 0;
	// A null result alone does not mean that the index is out of range; the count tells the two
	// cases apart.
	EXPECT_EQ(System::GetCriticalLine(before, &count), nullptr);
	EXPECT_EQ(count, before + 1);
}

} // namespace
} // namespace tarvo
