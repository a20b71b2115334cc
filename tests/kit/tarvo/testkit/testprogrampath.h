// Paths of files in the build tree and the clone, compiled into a test
// relative to the test program's own folder (tarvo_test_path_definitions):
// the object code then does not depend on where the clone lies, and the
// compile cache reuses it in any other clone.
#pragma once

#include <filesystem>
#include <list>
#include <mutex>
#include <string>

namespace tarvo::testkit
{

// The full path of <relative>, taken from the running program's folder. The
// text lives as long as the program, so it may stand where a literal stood.
inline const char* PathFromTestProgram(const char* relative)
{
	static std::mutex lock;
	static std::list<std::string> paths;
	std::error_code ignored;
	const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
	std::string path = (program.parent_path() / relative).lexically_normal().string();
	const std::lock_guard<std::mutex> guard(lock);
	for (const std::string& known : paths)
	{
		if (known == path)
			return known.c_str();
	}
	return paths.emplace_back(std::move(path)).c_str();
}

} // namespace tarvo::testkit
