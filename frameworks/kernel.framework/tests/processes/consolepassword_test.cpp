// The console password word: one word per line, never a cut one, and the
// prompt's text on the output.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "sys_ansi/consolepassword.h"

namespace tarvo
{
namespace
{

struct MemoryInput
{
	std::string text;
	size_t at;
};

// Hands out one byte per call and -1 at the end of the text. The cast to unsigned char keeps the
// two apart: byte 0xFF comes out as 255, where a signed char would give -1 and end the input
// early.
int NextMemoryByte(void* context)
{
	auto* input = static_cast<MemoryInput*>(context);
	return input->at < input->text.size() ? static_cast<unsigned char>(input->text[input->at++]) : -1;
}

struct WordCase
{
	const char* name;
	std::string input;
	std::string word;
	// The next word read after it: the rest of the line is gone.
	std::string next;
};

TEST(ConsolePasswordTest, OneWordPerLineAndNeverACutOne)
{
	// The length limit lies between two rows: 999 bytes are taken whole, while 1000 give an empty
	// word. Even then " tail" is consumed up to the line feed, so the second read starts at
	// "next".
	const WordCase cases[] = {
		{"two words", "hunter2 extra\nnext\n", "hunter2", "next"},
		{"leading blank lines and blanks", "\n\n \t pw\nnext", "pw", "next"},
		{"999 bytes", std::string(999, 'a') + "\nnext", std::string(999, 'a'), "next"},
		{"1000 bytes", std::string(1000, 'a') + " tail\nnext", "", "next"},
		{"invalid UTF-8 is handed on as bytes", "\xff\xfe\x80 x\nnext", "\xff\xfe\x80", "next"},
		{"end of input", "", "", ""},
		{"blanks only", "  \n\t\n", "", ""},
		{"word at the end of input", "last", "last", ""},
	};
	for (const WordCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		MemoryInput input{c.input, 0};
		char word[PASSWORD_CAPACITY];
		// The returned length alone delimits the word; the comparison does not rely on a
		// terminator in the buffer.
		const Int length = ReadPasswordWord(&NextMemoryByte, &input, word);
		EXPECT_EQ(std::string(word, size_t(length)), c.word);
		const Int nextLength = ReadPasswordWord(&NextMemoryByte, &input, word);
		EXPECT_EQ(std::string(word, size_t(nextLength)), c.next);
	}
}

// Owns both ends of a pipe; -1 marks an end already closed, so the destructor does not close a
// number that may since belong to another file.
struct Pipe
{
	int fds[2] = {-1, -1};
	Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
	~Pipe()
	{
		for (const int fd : fds)
			if (fd >= 0)
				close(fd);
	}
	void CloseWrite()
	{
		close(fds[1]);
		fds[1] = -1;
	}
	// Closes the write end first, because read answers 0 only once no writer is left; with it open
	// the loop would block after the last byte. Nothing can be written afterwards.
	std::string ReadAll()
	{
		CloseWrite();
		std::string text;
		char buffer[256];
		ssize_t count = 0;
		while ((count = read(fds[0], buffer, sizeof(buffer))) > 0)
			text.append(buffer, size_t(count));
		return text;
	}
};

TEST(ConsolePasswordTest, ThePromptIsPrintedAndTheRestOfTheLineIsConsumed)
{
	const struct
	{
		const char* prompt;
		const char* shown;
	} prompts[] = {{"Please enter the root password", "Please enter the root password: \n"}, {"", ": \n"}};
	for (const auto& p : prompts)
	{
		Pipe in;
		Pipe out;
		const std::string typed = "hunter2 extra\n";
		ASSERT_EQ(write(in.fds[1], typed.data(), typed.size()), ssize_t(typed.size()));
		// The 14 bytes already wait in the pipe. Closing the writer now lets the last read of the
		// round answer 0 at once instead of waiting for more.
		in.CloseWrite();
		char word[PASSWORD_CAPACITY];
		const Int length = AskPasswordOnConsole(p.prompt, in.fds[0], out.fds[1], word);
		EXPECT_EQ(std::string(word, size_t(length)), "hunter2");
		EXPECT_EQ(out.ReadAll(), p.shown);
		char rest = 0;
		EXPECT_EQ(read(in.fds[0], &rest, 1), 0) << "nothing of the line stays unread";
	}
}

TEST(ConsolePasswordTest, ClosedInputGivesNoWord)
{
	Pipe in;
	Pipe out;
	// No writer and no bytes: the first read already meets the end of input.
	in.CloseWrite();
	char word[PASSWORD_CAPACITY];
	EXPECT_EQ(AskPasswordOnConsole("p", in.fds[0], out.fds[1], word), 0);
}

} // namespace
} // namespace tarvo
