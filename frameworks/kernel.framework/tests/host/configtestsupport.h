// Shared set-up of the configuration database tests: an empty database and
// help table, a malloc seam that can fail the n-th allocation, and stand-ins
// for the start-up file, the environment and the application's folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "implementation/host/configdatabase.h"

namespace tarvo::testing
{

// Counts the database's allocations; the n-th (1-based) and every later one fail.
class ConfigMallocSeam
{
public:
	ConfigMallocSeam();
	~ConfigMallocSeam();

	void FailFrom(long n) { _failFrom = n; }
	long GetAllocations() const { return _allocations; }
	long GetLiveBlocks() const { return _live; }

private:
	static void* Alloc(size_t size);
	static void Free(void* block);

	static ConfigMallocSeam* _current;
	long _allocations = 0;
	long _live = 0;
	long _failFrom = 0;
	void* (*_savedMalloc)(size_t);
	void (*_savedFree)(void*);
};

// An empty database and help table for the life of the object; what a test
// changes of the scans' inputs is put back.
class ConfigDatabaseScope
{
protected:
	ConfigDatabaseScope();
	~ConfigDatabaseScope();
	ConfigDatabaseScope(const ConfigDatabaseScope&) = delete;
	ConfigDatabaseScope& operator=(const ConfigDatabaseScope&) = delete;

	// Arguments as the process gets them (argv[0] is the program).
	static std::vector<const char*> Argv(const std::vector<const char*>& arguments);

	// The next scan reads this file as "config.txt"; without a call the file is missing.
	void SetConfigFile(const std::string& contents);
	void SetEnvironment(std::vector<std::string> texts);
	Bool Scan(const std::vector<const char*>& arguments);

	// An entry of the source; null value: a bare key.
	ConfigEntry* Add(const char* key, const char* value, CONFIGSOURCE source = CONFIGSOURCE::COMMANDLINE);

	// Value of the newest entry, or "<none>" / "<no value>".
	std::string Lookup(const char* key);

	// The captured text with every " [file(line)]" location suffix replaced by " [@]".
	static std::string MaskLocations(const std::string& text);

	ConfigMallocSeam _malloc;
	FILE* (*_savedOpenStartupFile)(const char*);
	const char* const* (*_savedEnvironment)();
	std::string _configPath;
	std::vector<std::string> _environment;
	std::vector<const char*> _environmentPointers;
};

class ConfigTest : public ::testing::Test, public ConfigDatabaseScope
{
};

} // namespace tarvo::testing
