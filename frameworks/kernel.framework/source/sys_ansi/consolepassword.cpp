#include "sys_ansi/consolepassword.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvo
{

namespace
{

// White space as the C locale's isspace sees it.
Bool IsBlank(int c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

int ReadDescriptorByte(void* context)
{
	const int fd = *static_cast<const int*>(context);
	unsigned char byte = 0;
	for (;;)
	{
		const ssize_t count = read(fd, &byte, 1);
		if (count == 1)
		{
			const int value = byte;
			explicit_bzero(&byte, sizeof(byte));
			return value;
		}
		if (count < 0 && errno == EINTR)
			continue;
		return -1;
	}
}

// Everything of the text reaches out, or the prompt is given up.
void WriteAll(int out, const char* text, size_t count)
{
	while (count > 0)
	{
		const ssize_t written = write(out, text, count);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			return;
		text += written;
		count -= size_t(written);
	}
}

} // namespace

Int ReadPasswordWord(PasswordByteSource* next, void* context, char* word)
{
	int c = next(context);
	while (c >= 0 && IsBlank(c))
		c = next(context);
	Int length = 0;
	Bool tooLong = false;
	for (; c >= 0 && !IsBlank(c); c = next(context))
	{
		if (length < PASSWORD_CAPACITY - 1)
			word[length++] = char(c);
		else
			tooLong = true;
	}
	// The rest of the line would otherwise be read as the next answer.
	while (c >= 0 && c != '\n')
		c = next(context);
	if (tooLong)
	{
		explicit_bzero(word, size_t(PASSWORD_CAPACITY));
		return 0;
	}
	word[length] = 0;
	return length;
}

Int AskPasswordOnConsole(const char* prompt, int in, int out, char* word)
{
	// The echo goes off before the prompt shows: nothing typed after it is seen.
	termios saved{};
	const Bool terminal = isatty(in) && tcgetattr(in, &saved) == 0;
	if (terminal)
	{
		termios quiet = saved;
		quiet.c_lflag &= ~tcflag_t(ECHO);
		tcsetattr(in, TCSANOW, &quiet);
	}
	// What the caller printed before comes first.
	fflush(stdout);
	WriteAll(out, prompt, strlen(prompt));
	WriteAll(out, ": \n", 3);
	int fd = in;
	const Int length = ReadPasswordWord(&ReadDescriptorByte, &fd, word);
	if (terminal)
		tcsetattr(in, TCSANOW, &saved);
	return length;
}

} // namespace tarvo
