// Stands in for sudo in the elevated-start tests. Each invocation records its
// arguments ("N.argv", one a line) and standard input ("N.stdin") in the
// folder named by TARVO_FAKE_SUDO_DIR, N counting from 1. With "-v" it
// answers whether the input was exactly the folder's "password" and a line
// feed; with "-n" it runs the program after "--" as given, or, while the
// folder holds "refuse", ends with 1 as sudo does without cached credentials.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "readall.h"

namespace
{

std::string ReadFile(const std::string& path)
{
	const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (handle < 0)
		return {};
	std::string text = ReadAll(handle);
	close(handle);
	return text;
}

// The next free invocation number's file, made exclusively.
int NewRecord(const std::string& folder, std::string& prefix)
{
	for (int n = 1; n < 100; ++n)
	{
		prefix = folder + "/" + std::to_string(n);
		const int handle = open((prefix + ".argv").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (handle >= 0 || errno != EEXIST)
			return handle;
	}
	return -1;
}

void WriteFile(const std::string& path, const std::string& text)
{
	const int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (handle >= 0)
	{
		if (write(handle, text.data(), text.size()) < 0)
			perror("write");
		close(handle);
	}
}

} // namespace

int main(int argc, char** argv)
{
	const char* folder = getenv("TARVO_FAKE_SUDO_DIR");
	if (!folder)
		return 90;
	std::string prefix;
	const int record = NewRecord(folder, prefix);
	if (record < 0)
		return 91;
	std::string arguments;
	for (int i = 0; i < argc; ++i)
		arguments += std::string(argv[i]) + "\n";
	if (write(record, arguments.data(), arguments.size()) < 0)
		return 92;
	close(record);
	for (int i = 1; i < argc; ++i)
	{
		if (strcmp(argv[i], "-v") == 0)
		{
			const std::string input = ReadAll(0);
			WriteFile(prefix + ".stdin", input);
			return input == ReadFile(std::string(folder) + "/password") + "\n" ? 0 : 1;
		}
		if (strcmp(argv[i], "-n") == 0 && access((std::string(folder) + "/refuse").c_str(), F_OK) == 0)
			return 1;
		if (strcmp(argv[i], "--") == 0 && i + 1 < argc)
		{
			execv(argv[i + 1], argv + i + 1);
			return 93;
		}
	}
	return 94;
}
