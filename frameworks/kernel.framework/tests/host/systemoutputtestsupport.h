// Seams of the output tests: a temporary log file and a C heap under the
// kept-line list that fails on chosen calls.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "implementation/host/systemoutput.h"

namespace tarvo::test
{

// A fresh folder with a log-file path in it; the folder goes with it.
class TemporaryLogFile
{
public:
	TemporaryLogFile()
	{
		char pattern[] = "/tmp/tarvo-systemoutput-XXXXXX";
		EXPECT_NE(mkdtemp(pattern), nullptr);
		_folder = pattern;
		_path = _folder + "/log.txt";
	}
	~TemporaryLogFile()
	{
		CloseLogFile();
		unlink(_path.c_str());
		unlink((_folder + "/link.txt").c_str());
		rmdir(_folder.c_str());
	}
	TemporaryLogFile(const TemporaryLogFile&) = delete;
	TemporaryLogFile& operator=(const TemporaryLogFile&) = delete;

	const std::string& GetPath() const { return _path; }
	const std::string& GetFolder() const { return _folder; }
	std::string Read() const
	{
		std::ifstream file(_path, std::ios::binary);
		std::stringstream text;
		text << file.rdbuf();
		return text.str();
	}

private:
	std::string _folder;
	std::string _path;
};

// The kept-line list's heap: call n (counted from 1 after construction) fails.
class FailingLineHeap
{
public:
	explicit FailingLineHeap(int failingCall)
	{
		failAt.store(failingCall);
		calls.store(0);
		criticalLineHeap = {&Malloc, defaultCriticalLineHeap.Free};
	}
	~FailingLineHeap() { criticalLineHeap = defaultCriticalLineHeap; }
	FailingLineHeap(const FailingLineHeap&) = delete;
	FailingLineHeap& operator=(const FailingLineHeap&) = delete;

private:
	static void* Malloc(size_t size) { return calls.fetch_add(1) + 1 == failAt.load() ? nullptr : malloc(size); }

	static inline std::atomic<int> failAt{0};
	static inline std::atomic<int> calls{0};
};

inline Int GetKeptCount()
{
	Int count = -1;
	System::GetCriticalLine(0, &count);
	return count;
}

} // namespace tarvo::test
