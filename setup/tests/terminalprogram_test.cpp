/*
 * Runs the chooser program on a pseudo-terminal and checks its screen, its exit status, the
 * arguments the host was started with and the terminal settings left behind. A session collects
 * the output in one growing string, and the tests wait for a button label there before they type
 * raw key bytes. Finish then reaps the process, after which the settings are compared with those
 * from before the start.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "chooserprogram.h"

namespace setup::testing
{
namespace
{

// The chooser on a pseudo-terminal: keys in, screen out, settings before and after.
class TerminalSession
{
public:
	explicit TerminalSession(const ChooserProgram& program)
	{
		_process = program.StartOnTerminal(&_master, &_before);
	}
	~TerminalSession()
	{
		// Finish sets _process to -1 once it has reaped the process, so this wait is for a test
		// that stopped early or timed out.
		if (_process > 0)
			WaitForExit(_process, 0);
		close(_master);
	}

	// Reads the screen until it holds text or the time is up; generous, as a
	// loaded machine may take seconds to start and draw the chooser.
	bool WaitForScreen(const std::string& text, int limitMs = 30000)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
		while (_screen.find(text) == std::string::npos)
		{
			if (std::chrono::steady_clock::now() >= deadline || !ReadSome(20))
				return _screen.find(text) != std::string::npos;
		}
		return true;
	}
	void Type(const std::string& keys) { static_cast<void>(write(_master, keys.data(), keys.size())); } // checked by the results
	// The exit status once the chooser ended, reading the screen meanwhile.
	int Finish()
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (std::chrono::steady_clock::now() < deadline)
		{
			int status = 0;
			if (waitpid(_process, &status, WNOHANG) == _process)
			{
				_process = -1;
				return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
			}
			// Reading goes on while waiting, because a chooser blocked on a full terminal buffer
			// could never exit.
			ReadSome(10);
		}
		return -1;
	}
	// Works after the chooser has ended, since the master end stays open until the destructor. The
	// fields are compared one by one, so padding in the structure cannot cause a difference.
	bool SettingsUnchanged() const
	{
		termios after;
		tcgetattr(_master, &after);
		return after.c_iflag == _before.c_iflag && after.c_oflag == _before.c_oflag && after.c_lflag == _before.c_lflag &&
			after.c_cflag == _before.c_cflag && memcmp(after.c_cc, _before.c_cc, sizeof(after.c_cc)) == 0;
	}
	// The chooser itself, the shell's child.
	pid_t Chooser() const
	{
		const std::string task = std::to_string(_process);
		std::ifstream children("/proc/" + task + "/task/" + task + "/children");
		// The first number in the list is taken. If there is no child, the result is not positive,
		// and the caller has to check that before using it.
		pid_t child = -1;
		children >> child;
		return child;
	}
	const std::string& Screen() const { return _screen; }

private:
	bool ReadSome(int waitMs)
	{
		pollfd input{_master, POLLIN, 0};
		// A timeout returns true, meaning that reading may go on. False is kept for a failed or
		// ended read, as when the other side of the terminal is closed, and it stops WaitForScreen
		// early.
		if (poll(&input, 1, waitMs) <= 0)
			return true;
		char buffer[4096];
		const ssize_t count = read(_master, buffer, sizeof(buffer));
		if (count <= 0)
			return false;
		_screen.append(buffer, size_t(count));
		return true;
	}

	int _master = -1;
	pid_t _process = -1;
	termios _before{};
	// Text is never removed, so a wait also matches what was drawn earlier and has since been
	// overwritten. Wait for something that has not appeared before.
	std::string _screen;
};

class TerminalTest : public ::testing::Test
{
protected:
	TerminalTest()
	{
		// The code starts after the first eight characters of the folder name: "lang0001de" gives
		// "de". The doubled backslashes below put the escape into the file as text, for the
		// chooser to decode.
		_program.AddLanguage("lang0001de", "Deutsch\n");
		_program.AddLanguage("lang0002us", "English\\u001B[31m");
		_program.AddLanguage("lang0003fr", "Fran\\u00e7ais");
	}
	ChooserProgram _program;
};

TEST_F(TerminalTest, DownThenEnterStartsTheNextRowsCode)
{
	TerminalSession session(_program);
	// The checks that follow do not wait, so they rely on the rows being on the screen by the time
	// this label is.
	ASSERT_TRUE(session.WaitForScreen("[Abbrechen]"));
	// The preselected row in reverse video; the escape a language file holds is shown, not sent.
	EXPECT_NE(session.Screen().find("\x1b[7mde - Deutsch\x1b[0m"), std::string::npos);
	EXPECT_NE(session.Screen().find("us - English\uFFFD[31m"), std::string::npos);
	session.Type("\x1b[B");
	ASSERT_TRUE(session.WaitForScreen("\x1b[7mus - English"));
	session.Type("\r");
	EXPECT_EQ(session.Finish(), 0);
	const std::optional<std::vector<std::string>> record = _program.HostRecord();
	ASSERT_TRUE(record);
	EXPECT_EQ(record->at(1), "arg -language=us");
	EXPECT_TRUE(session.SettingsUnchanged());
}

TEST_F(TerminalTest, ApplicationCursorKeysMoveToo)
{
	TerminalSession session(_program);
	ASSERT_TRUE(session.WaitForScreen("[Abbrechen]"));
	// From the preselected row 0 the keys lead to rows 1, 2 and back to 1, which is "us".
	session.Type("\x1bOB\x1bOB\x1bOA\r");
	EXPECT_EQ(session.Finish(), 0);
	const std::optional<std::vector<std::string>> record = _program.HostRecord();
	ASSERT_TRUE(record);
	EXPECT_EQ(record->at(1), "arg -language=us");
}

TEST_F(TerminalTest, EscapeCtrlCAndQCancel)
{
	for (const char* key : {"\x1b", "\x03", "q"})
	{
		SCOPED_TRACE(::testing::PrintToString(std::string(key)));
		TerminalSession session(_program);
		ASSERT_TRUE(session.WaitForScreen("[Abbrechen]"));
		session.Type(key);
		EXPECT_EQ(session.Finish(), 0);
		EXPECT_TRUE(session.SettingsUnchanged());
	}
	// Checked once after the loop, as the three sessions share one program folder.
	EXPECT_FALSE(_program.HostRecord(300));
}

TEST_F(TerminalTest, TerminationSignalsCancelAndRestoreTheTerminal)
{
	for (int signal : {SIGTERM, SIGHUP})
	{
		SCOPED_TRACE(signal);
		TerminalSession session(_program);
		ASSERT_TRUE(session.WaitForScreen("[Abbrechen]"));
		const pid_t chooser = session.Chooser();
		// Must stop the test here: kill with -1 would signal every process this user may signal.
		ASSERT_GT(chooser, 0);
		kill(chooser, signal);
		// The signal went to the chooser and not to the shell above it. Status 0 shows that the
		// chooser handled the signal and left normally.
		EXPECT_EQ(session.Finish(), 0);
		EXPECT_TRUE(session.SettingsUnchanged());
	}
	EXPECT_FALSE(_program.HostRecord(300));
}

TEST(TerminalNoChoiceTest, EnterWithoutAChoiceStartsNothingAndTheKeysGoOn)
{
	ChooserProgram program;
	program.AddLanguage("lang0001de", "Deutsch");
	program.AddLanguage("lang0003fr", "Fran\\u00e7ais");
	// Japanese matches neither folder, so no row is preselected and the labels are in English.
	program._environment = {"LANG=ja_JP.UTF-8"};
	TerminalSession session(program);
	ASSERT_TRUE(session.WaitForScreen("[Cancel]"));
	EXPECT_NE(session.Screen().find("Please select your language"), std::string::npos);
	EXPECT_EQ(session.Screen().find("\x1b[7m"), std::string::npos);
	session.Type("\r");
	EXPECT_FALSE(program.HostRecord(300));
	session.Type("\x1b[B\r");
	EXPECT_EQ(session.Finish(), 0);
	const std::optional<std::vector<std::string>> record = program.HostRecord();
	ASSERT_TRUE(record);
	EXPECT_EQ(record->at(1), "arg -language=de");
	EXPECT_TRUE(session.SettingsUnchanged());
}

TEST(TerminalScrollTest, LongListScrollsToKeepTheChoiceVisible)
{
	ChooserProgram program;
	for (int i = 0; i < 40; ++i)
	{
		char folder[16];
		// Two letters count in base 26: 0 gives "aa", 25 gives "az", and 29 gives "bd" (29 / 26 =
		// 1, 29 % 26 = 3).
		snprintf(folder, sizeof(folder), "lang%04d%c%c", i, char('a' + i / 26), char('a' + i % 26));
		program.AddLanguage(folder, "Language");
	}
	TerminalSession session(program);
	ASSERT_TRUE(session.WaitForScreen("[Abbrechen]"));
	// 24 lines: 22 rows show; the 30th row needs a scroll.
	EXPECT_EQ(session.Screen().find("bd - "), std::string::npos);
	// Nothing is preselected: the first Down selects the first row.
	std::string keys;
	// The first Down selects row 0, so the thirtieth lands on row 29, "bd".
	for (int i = 0; i < 30; ++i)
		keys += "\x1b[B";
	session.Type(keys);
	ASSERT_TRUE(session.WaitForScreen("\x1b[7mbd - Language"));
	session.Type("\r");
	EXPECT_EQ(session.Finish(), 0);
	const std::optional<std::vector<std::string>> record = program.HostRecord();
	ASSERT_TRUE(record);
	EXPECT_EQ(record->at(1), "arg -language=bd");
}

} // namespace
} // namespace setup::testing
