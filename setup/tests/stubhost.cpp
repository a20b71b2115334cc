// A stand-in for the host: records its arguments, environment, signal state
// and open descriptors in "record.txt" beside itself (it gets no environment
// to learn a folder from), then waits until "release" appears there.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv)
{
	const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
	std::string record;
	for (int i = 0; i < argc; ++i)
		record += "arg " + std::string(argv[i]) + "\n";
	for (char** variable = environ; *variable; ++variable)
		record += "env " + std::string(*variable) + "\n";
	{
		std::ifstream status("/proc/self/status");
		for (std::string line; std::getline(status, line);)
		{
			if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
				record += line + "\n";
		}
	}
	DIR* descriptors = opendir("/proc/self/fd");
	for (const dirent* entry; descriptors && (entry = readdir(descriptors));)
	{
		const std::string name = entry->d_name;
		if (name != "." && name != ".." && std::atoi(name.c_str()) != dirfd(descriptors))
			record += "fd " + name + "\n";
	}
	if (descriptors)
		closedir(descriptors);
	std::ofstream(folder / "record.tmp") << record;
	std::filesystem::rename(folder / "record.tmp", folder / "record.txt");
	// Bounded, so that a test that fails never leaves it behind for long.
	for (int i = 0; i < 3000 && !std::filesystem::exists(folder / "release"); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	return 0;
}
