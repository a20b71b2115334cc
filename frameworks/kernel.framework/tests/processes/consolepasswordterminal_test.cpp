// The password prompt on a pseudo-terminal: what is typed is not echoed, and
// the terminal's settings come back, also after the end of input.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "sys_ansi/consolepassword.h"

namespace tarvo
{
namespace
{

// Reads from the terminal's master until text has appeared; all read so far.
std::string ReadUntil(int master, const std::string& text)
{
	std::string seen;
	char buffer[256];
	while (seen.find(text) == std::string::npos)
	{
		const ssize_t count = read(master, buffer, sizeof(buffer));
		if (count <= 0)
			break;
		seen.append(buffer, size_t(count));
	}
	return seen;
}

struct TypedCase
{
	const char* name;
	std::string typed;
	std::string word;
};

TEST(ConsolePasswordTerminalTest, TypingIsNotEchoedAndTheSettingsAreRestored)
{
	const TypedCase cases[] = {
		{"a word", "secret\n", "secret"},
		{"end of input", std::string(1, '\x04'), ""},
	};
	for (const TypedCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		int master = -1;
		int terminal = -1;
		ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
		termios before{};
		ASSERT_EQ(tcgetattr(terminal, &before), 0);
		ASSERT_NE(before.c_lflag & ECHO, 0u);

		char word[PASSWORD_CAPACITY];
		Int length = -1;
		std::thread asker([&] { length = AskPasswordOnConsole("Password", terminal, terminal, word); });
		std::string shown = ReadUntil(master, "Password: \r\n");
		// The prompt is out, so the echo is off by now.
		ASSERT_EQ(write(master, c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));
		asker.join();
		EXPECT_EQ(std::string(word, size_t(length)), c.word);

		const char marker[] = "#end\n";
		ASSERT_EQ(write(terminal, marker, sizeof(marker) - 1), ssize_t(sizeof(marker) - 1));
		shown += ReadUntil(master, "#end\r\n");
		EXPECT_EQ(shown, "Password: \r\n#end\r\n") << "nothing typed was echoed";
		termios after{};
		ASSERT_EQ(tcgetattr(terminal, &after), 0);
		EXPECT_EQ(after.c_lflag, before.c_lflag);
		close(terminal);
		close(master);
	}
}

} // namespace
} // namespace tarvo
