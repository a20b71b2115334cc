// Phase 1 of the configuration database: the pre-scan of the command line, the
// start-path defaults, "config.txt", the environment and the command line,
// then sorting and the resolution of references between values.
#pragma once

#include "implementation/host/configdatabase.h"

namespace tarvo
{

// What the pre-scan found besides a help request.
struct ConfigPreScan
{
	Bool _fileDisabled;
	Bool _environmentDisabled;
};

ConfigPreScan PreScanCommandLine(ConfigDatabase& database, int argc, const char* const* argv);

Bool AddStartPathDefaults(ConfigDatabase& database);

// The lines of a configuration file's bytes; false when an entry cannot be made.
Bool ParseConfigText(ConfigDatabase& database, const char* text, Int size);

// "config.txt" beside the start path; a file that cannot be opened is no
// failure (a warning and the "tarvo.RunLoop" preset).
Bool ReadConfigFile(ConfigDatabase& database);

// Texts "name=value"; the list ends with a null text.
Bool ReadEnvironmentEntries(ConfigDatabase& database, const char* const* environment);

Bool ReadCommandLineEntries(ConfigDatabase& database, int argc, const char* const* argv);

// Resolves "%{key}" and "%{inherit}" in the value of entries[index].
Bool ResolveConfigEntry(ConfigDatabase& database, Int index, Int depth);

// Sorts, then resolves every entry in sorted order.
Bool ResolveConfigDatabase(ConfigDatabase& database);

Bool ScanConfigurationSources(ConfigDatabase& database, int argc, const char* const* argv);

// Phase 1 on the process's database, then the executable's non-string
// declarations.
Bool ConfigDatabaseReadCommandLine(int argc, const char* const* argv);

namespace internal
{
// The process environment the scan reads (environ unless a test sets it).
extern const char* const* (*getConfigEnvironment)();
} // namespace internal

} // namespace tarvo
