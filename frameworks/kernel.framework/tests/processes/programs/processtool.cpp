// A child for the process tests, one behaviour per first argument:
//   exit N          ends with status N
//   signal N        ends by signal N
//   sleep S         sleeps S seconds
//   echo            copies standard input to standard output until its end
//   chatter N FILE  writes N bytes to standard output and "err" to standard
//                   error, then what it read from standard input into FILE
//   tree FILE       starts two children that sleep, writes their ids into FILE, sleeps
//   grandchild FILE starts a child that sleeps a second, writes its id into
//                   FILE, and ends after reaping it
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "readall.h"

namespace
{

bool WriteAll(int handle, const char* bytes, size_t count)
{
	while (count > 0)
	{
		const ssize_t written = write(handle, bytes, count);
		if (written <= 0)
			return false;
		bytes += written;
		count -= size_t(written);
	}
	return true;
}

bool WriteFile(const char* path, const std::string& text)
{
	FILE* out = fopen(path, "we");
	if (!out)
		return false;
	fputs(text.c_str(), out);
	return fclose(out) == 0;
}

// A child that sleeps; its id, or -1.
pid_t Sleeper(unsigned seconds)
{
	const pid_t child = fork();
	if (child == 0)
	{
		sleep(seconds);
		_exit(0);
	}
	return child;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 2)
		return 100;
	const std::string mode = argv[1];
	if (mode == "exit" && argc == 3)
		return atoi(argv[2]);
	if (mode == "signal" && argc == 3)
	{
		raise(atoi(argv[2]));
		return 101;
	}
	if (mode == "sleep" && argc == 3)
	{
		sleep(unsigned(atoi(argv[2])));
		return 0;
	}
	if (mode == "echo")
	{
		const std::string text = ReadAll(0);
		return WriteAll(1, text.data(), text.size()) ? 0 : 102;
	}
	if (mode == "chatter" && argc == 4)
	{
		const std::string out(size_t(atol(argv[2])), 'o');
		if (!WriteAll(1, out.data(), out.size()) || !WriteAll(2, "err", 3))
			return 103;
		return WriteFile(argv[3], "stdin:" + ReadAll(0)) ? 0 : 104;
	}
	if (mode == "tree" && argc == 3)
	{
		const pid_t first = Sleeper(60);
		const pid_t second = Sleeper(60);
		if (!WriteFile(argv[2], std::to_string(first) + " " + std::to_string(second)))
			return 105;
		sleep(60);
		return 0;
	}
	if (mode == "grandchild" && argc == 3)
	{
		const pid_t child = Sleeper(1);
		if (!WriteFile(argv[2], std::to_string(child)))
			return 106;
		return waitpid(child, nullptr, 0) == child ? 0 : 108;
	}
	return 107;
}
