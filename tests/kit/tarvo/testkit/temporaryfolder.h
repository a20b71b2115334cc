// A fresh folder under /tmp for fixture layouts, removed with everything in it
// when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvo::testkit
{

class TemporaryFolder
{
public:
	TemporaryFolder()
	{
		char pattern[] = "/tmp/tarvo-test-XXXXXX";
		const char* made = mkdtemp(pattern);
		_path = made ? std::filesystem::canonical(made).string() : std::string();
	}
	~TemporaryFolder()
	{
		std::error_code ignored;
		std::filesystem::remove_all(_path, ignored);
	}
	TemporaryFolder(const TemporaryFolder&) = delete;
	TemporaryFolder& operator=(const TemporaryFolder&) = delete;

	const std::string& Path() const { return _path; }

	// Writes the file below the folder, with the folders it needs; its full path.
	std::string Make(const std::string& relative, const std::string& text = "x") const { return Write(_path + "/" + relative, text); }

	// Copies a file below the folder, with the folders it needs; its full path.
	std::string Copy(const std::string& source, const std::string& relative) const
	{
		const std::filesystem::path full = _path + "/" + relative;
		std::filesystem::create_directories(full.parent_path());
		std::filesystem::copy_file(source, full, std::filesystem::copy_options::overwrite_existing);
		return full.string();
	}

	// Writes a file at a full path, with the folders it needs.
	static std::string Write(const std::string& path, const std::string& text)
	{
		const std::filesystem::path full = path;
		std::filesystem::create_directories(full.parent_path());
		std::ofstream(full) << text;
		return full.string();
	}

	// The whole file; empty when it cannot be read.
	static std::string Read(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		// In one piece: a character at a time is slow for large libraries in the sanitizer builds.
		std::ostringstream text;
		if (file)
			text << file.rdbuf();
		return text.str();
	}

private:
	std::string _path;
};

} // namespace tarvo::testkit
