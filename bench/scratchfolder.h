// A folder of a benchmark's own under /tmp, removed with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tarvo::bench
{

class ScratchFolder
{
public:
	ScratchFolder()
	{
		char pattern[] = "/tmp/tarvo-bench-XXXXXX";
		if (mkdtemp(pattern))
			_path = pattern;
	}
	~ScratchFolder()
	{
		std::error_code ignored;
		if (!_path.empty())
			std::filesystem::remove_all(_path, ignored);
	}
	ScratchFolder(const ScratchFolder&) = delete;
	ScratchFolder& operator=(const ScratchFolder&) = delete;

	// Empty when the folder could not be made.
	const std::string& Path() const { return _path; }

private:
	std::string _path;
};

} // namespace tarvo::bench
