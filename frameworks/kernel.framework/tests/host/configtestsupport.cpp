/*
 * Puts test doubles behind the configuration database's hooks for memory, the start-up file and
 * the environment, and puts the real ones back afterwards. The hooks are plain functions without a
 * context argument, so they reach the active test through file-level variables and
 * ConfigMallocSeam::_current; just one scope may therefore live at a time. A test first sets the
 * file and environment, then calls Scan or Add, and the scope's destructor ends with a leak check.
 */
#include "host/configtestsupport.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <unistd.h>

#include "implementation/host/confighelp.h"
#include "implementation/host/configmemory.h"
#include "implementation/host/configsources.h"
#include "implementation/host/configvariables.h"
#include "implementation/host/configplatform.h"

namespace tarvo::testing
{

// Lets the static Alloc and Free find the counters; null while no seam exists.
ConfigMallocSeam* ConfigMallocSeam::_current = nullptr;

namespace
{

std::string currentConfigPath;
const char* const* currentEnvironment = nullptr;

// A null result stands for a missing file, which is what a scan sees until SetConfigFile is
// called.
FILE* OpenTestStartupFile(const char* name)
{
	if (currentConfigPath.empty() || std::string(name) != "config.txt")
		return nullptr;
	return fopen(currentConfigPath.c_str(), "rbe");
}

const char* const* GetTestEnvironment()
{
	return currentEnvironment;
}

} // namespace

ConfigMallocSeam::ConfigMallocSeam() : _savedMalloc(internal::configMalloc), _savedFree(internal::configFree)
{
	_current = this;
	internal::configMalloc = &Alloc;
	internal::configFree = &Free;
}

ConfigMallocSeam::~ConfigMallocSeam()
{
	internal::configMalloc = _savedMalloc;
	internal::configFree = _savedFree;
	_current = nullptr;
}

// Failed calls count as allocations but not as live blocks. After FailFrom(3) on a new seam, two
// calls succeed and the third and later ones return null.
void* ConfigMallocSeam::Alloc(size_t size)
{
	++_current->_allocations;
	if (_current->_failFrom > 0 && _current->_allocations >= _current->_failFrom)
		return nullptr;
	++_current->_live;
	return malloc(size);
}

// Freeing null is legal and must not lower the live count.
void ConfigMallocSeam::Free(void* block)
{
	if (block)
		--_current->_live;
	free(block);
}

ConfigDatabaseScope::ConfigDatabaseScope() : _savedOpenStartupFile(internal::openStartupFile), _savedEnvironment(internal::getConfigEnvironment)
{
	ClearConfigDatabase(configDatabase);
	configDatabase._helpMode = 0;
	ConfigHelpRequested = false;
	ConfigurationOptionWord = 0;
	GetParameterHelpTable().Reset();
	internal::openStartupFile = &OpenTestStartupFile;
	internal::getConfigEnvironment = &GetTestEnvironment;
	currentConfigPath.clear();
	SetEnvironment({});
}

// All blocks go back before the count is compared with zero. The _malloc member is destroyed after
// this body, so the seam still sees these calls.
ConfigDatabaseScope::~ConfigDatabaseScope()
{
	FreeConfigurationVariableTable();
	ClearConfigDatabase(configDatabase);
	GetParameterHelpTable().Reset();
	ConfigHelpRequested = false;
	ConfigurationOptionWord = 0;
	configDatabase._helpMode = 0;
	if (!_configPath.empty())
		unlink(_configPath.c_str());
	currentConfigPath.clear();
	currentEnvironment = nullptr;
	internal::openStartupFile = _savedOpenStartupFile;
	internal::getConfigEnvironment = _savedEnvironment;
	EXPECT_EQ(_malloc.GetLiveBlocks(), 0) << "the database leaked blocks";
}

std::vector<const char*> ConfigDatabaseScope::Argv(const std::vector<const char*>& arguments)
{
	std::vector<const char*> argv{"/opt/Test.app/Contents/MacOS/Test"};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return argv;
}

// Returns void because the ASSERT macros need it. The temporary file is created on the first call
// and rewritten by later ones.
void ConfigDatabaseScope::SetConfigFile(const std::string& contents)
{
	if (_configPath.empty())
	{
		// A writable array, since mkstemp replaces the X characters in place.
		char path[] = "/tmp/tarvo-config-XXXXXX";
		const int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		close(fd);
		_configPath = path;
	}
	FILE* file = fopen(_configPath.c_str(), "wb");
	ASSERT_NE(file, nullptr);
	fwrite(contents.data(), 1, contents.size(), file);
	fclose(file);
	currentConfigPath = _configPath;
}

// The pointers refer to strings owned by _environment, so the texts are moved in first; another
// call makes the earlier pointers invalid.
void ConfigDatabaseScope::SetEnvironment(std::vector<std::string> texts)
{
	_environment = std::move(texts);
	_environmentPointers.clear();
	for (const std::string& text : _environment)
		_environmentPointers.push_back(text.c_str());
	// The list ends with null, as a process environment does, so even an empty one has an element.
	_environmentPointers.push_back(nullptr);
	currentEnvironment = _environmentPointers.data();
}

Bool ConfigDatabaseScope::Scan(const std::vector<const char*>& arguments)
{
	const std::vector<const char*> argv = Argv(arguments);
	return ScanConfigurationSources(configDatabase, int(argv.size()), argv.data());
}

ConfigEntry* ConfigDatabaseScope::Add(const char* key, const char* value, CONFIGSOURCE source)
{
	ConfigEntry* entry = AddConfigEntry(configDatabase, key, -1);
	EXPECT_NE(entry, nullptr);
	if (!entry)
		return nullptr;
	entry->_source = source;
	if (value)
	{
		EXPECT_TRUE(SetConfigEntryValue(*entry, value, -1));
	}
	return entry;
}

std::string ConfigDatabaseScope::Lookup(const char* key)
{
	const ConfigEntry* entry = FindConfigEntry(configDatabase, key);
	if (!entry)
		return "<none>";
	return entry->_value ? entry->_value : "<no value>";
}

std::string ConfigDatabaseScope::MaskLocations(const std::string& text)
{
	// Turns " [a.cpp(12)]" into " [@]", so expected messages do not depend on source lines.
	static const std::regex location(R"( \[[A-Za-z0-9_.]+\(\d+\)\])");
	return std::regex_replace(text, location, " [@]");
}

} // namespace tarvo::testing
