/*
 * Collects configuration entries from the start-path defaults, the configuration file, the
 * environment and the command line, in that order, and has their references resolved afterwards. A
 * pre-scan of the command line comes first, because it can switch off the file and the environment
 * before they are read. Each later source can likewise be switched off by the ones read before it.
 * A source that fails ends the scan, and the variables of the configuration table are then left
 * unapplied.
 */
#include "implementation/host/configsources.h"

#include <cstring>

#include "implementation/host/configvariables.h"
#include "tarvo/configuration.h"
#include "tarvo/debugoutput.h"

extern char** environ;

namespace tarvo
{

namespace
{

const char* const* GetProcessEnvironment()
{
	return environ;
}

struct HelpForm
{
	const char* _text;
	Int32 _mode;
};

// Forms are compared as whole texts, so their order does not matter. Mode 0 is not stored: plain
// "help" leaves _helpMode as it was.
constexpr HelpForm HELP_FORMS[] = {
	{"help=dev", 1},
	{"help=module", 2},
	{"help=extension", 3},
	{"help=impl", 4},
	{"help=all", -1},
	{"help", 0},
};

// Drops one pair of surrounding double quotes from a value of two or more characters.
void TrimQuotes(const char*& value, Int& length)
{
	// Moves the start and shortens the length without writing to the text: "\"a b\"" of length 5
	// becomes a b of length 3. The closing quote still follows in memory, so callers must pass the
	// length on. A single quote character stays.
	if (length >= 2 && value[0] == '"' && value[length - 1] == '"')
	{
		++value;
		length -= 2;
	}
}

// A null value makes an entry with no value set, which differs from an empty text of length 0. The
// entry is already in the database when setting its value fails.
Bool AddValuedEntry(ConfigDatabase& database, const char* key, Int keyLength, const char* value, Int valueLength, CONFIGSOURCE source)
{
	ConfigEntry* entry = AddConfigEntry(database, key, keyLength);
	if (!entry)
		return false;
	entry->_source = source;
	return !value || SetConfigEntryValue(*entry, value, valueLength);
}

// Expects the argument without its leading minus. The match is exact and respects case, so "YES"
// is skipped while "yes" or "YES=1" becomes an entry.
Bool IsIgnoredArgument(const char* argument)
{
	static constexpr const char* IGNORED[] = {"NSDocumentRevisionsDebugMode", "YES", "NO", "a", "open"};
	for (const char* ignored : IGNORED)
		if (strcmp(argument, ignored) == 0)
			return true;
	return false;
}

} // namespace

namespace internal
{
const char* const* (*getConfigEnvironment)() = &GetProcessEnvironment;
} // namespace internal

// Looks at raw arguments, including argv[0], without adding entries. A help request ends the scan
// at once, so only the switches standing before it are reported.
ConfigPreScan PreScanCommandLine(ConfigDatabase& database, int argc, const char* const* argv)
{
	constexpr Int BUFFER = 2048;
	constexpr Int KEPT = 2046;
	ConfigPreScan result{};
	if (argc < 1 || !argv || ConfigHelpRequested)
		return result;
	for (int i = 0; i < argc; ++i)
	{
		if (!argv[i])
			continue;
		char copy[BUFFER];
		Int n = 0;
		// Lower-cases ASCII letters so that the comparisons below ignore case. At most 2046
		// characters are copied, which leaves room for the terminator; the rest of a longer
		// argument is ignored.
		for (; n < KEPT && argv[i][n]; ++n)
			copy[n] = (argv[i][n] >= 'A' && argv[i][n] <= 'Z') ? char(argv[i][n] - 'A' + 'a') : argv[i][n];
		copy[n] = 0;
		const Bool minus = copy[0] == '-';
		const char* const text = minus ? copy + 1 : copy;
		// With CONFIGOPTION_OWN_HELP set, "-help" is left to the application, but "help" without
		// the minus still counts here.
		if (!minus || !(ConfigurationOptionWord & CONFIGOPTION_OWN_HELP))
		{
			for (const HelpForm& form : HELP_FORMS)
			{
				if (strcmp(text, form._text) == 0)
				{
					if (form._mode != 0)
						database._helpMode = form._mode;
					ConfigHelpRequested = true;
					return result;
				}
			}
		}
		if (strcmp(text, "g_disableconfigfile=true") == 0)
			result._fileDisabled = true;
		else if (strcmp(text, "g_disableenvironment=true") == 0)
			result._environmentDisabled = true;
	}
	return result;
}

Bool AddStartPathDefaults(ConfigDatabase& database)
{
	static constexpr const char* DEFAULTS[][2] = {
		{"g_startupPath", "%s%t%a%r%t%u%p%p%a%t%h"},
		{"g_modulePath", "%m%o%d%u%l%e%s%p%a%t%h"},
		{"g_tempPath", "%t%e%m%p%p%a%t%h"},
		{"g_prefsPath", "%p%r%e%f%s%p%a%t%h"},
	};
	for (const auto& pair : DEFAULTS)
	{
		ConfigEntry* entry = AddConfigEntry(database, pair[0], -1);
		if (!entry || !SetConfigEntryValue(*entry, pair[1], -1))
			return false;
		entry->_source = CONFIGSOURCE::APPLICATION;
		entry->_state = CONFIGSTATE::VALID;
	}
	return true;
}

Bool ReadEnvironmentEntries(ConfigDatabase& database, const char* const* environment)
{
	for (; environment && *environment; ++environment)
	{
		const char* const text = *environment;
		const char* const equals = strchr(text, '=');
		// Skips texts without "=" and those with an empty name. "A=" passes and gets an empty
		// value.
		if (!equals || equals == text)
			continue;
		const char* value = equals + 1;
		Int length = Int(strlen(value));
		TrimQuotes(value, length);
		if (!AddValuedEntry(database, text, equals - text, value, length, CONFIGSOURCE::ENVIRONMENT))
			return false;
	}
	return true;
}

Bool ReadCommandLineEntries(ConfigDatabase& database, int argc, const char* const* argv)
{
	if (!argv)
		return true;
	for (int i = 1; i < argc; ++i)
	{
		const char* argument = argv[i];
		if (!argument)
			continue;
		// Only one minus is dropped: "--x=1" yields the key "-x", and a lone "-" ends up with an
		// empty key and is skipped below.
		if (*argument == '-')
			++argument;
		if (IsIgnoredArgument(argument))
			continue;
		const char* const equals = strchr(argument, '=');
		const Int keyLength = equals ? equals - argument : Int(strlen(argument));
		if (keyLength == 0)
			continue;
		const char* value = equals ? equals + 1 : nullptr;
		Int length = value ? Int(strlen(value)) : 0;
		if (value)
			TrimQuotes(value, length);
		if (!AddValuedEntry(database, argument, keyLength, value, length, CONFIGSOURCE::COMMANDLINE))
			return false;
	}
	return true;
}

Bool ScanConfigurationSources(ConfigDatabase& database, int argc, const char* const* argv)
{
	const ConfigPreScan preScan = PreScanCommandLine(database, argc, argv);
	if (!AddStartPathDefaults(database))
	{
		TARVO_STOP("Startup path setup failed");
		return false;
	}
	Bool environmentDisabled = preScan._environmentDisabled;
	Bool commandLineDisabled = false;
	if (!preScan._fileDisabled)
	{
		if (!ReadConfigFile(database))
		{
			TARVO_STOP("Configuration file scan failed");
			return false;
		}
		// Asked only now, as the file's entries have to be in the database first. The pre-scan's
		// answer is kept if it was already true.
		environmentDisabled = environmentDisabled || IsConfigSwitchSet(database, "g_disableenvironment");
		commandLineDisabled = IsConfigSwitchSet(database, "g_disablecommandline");
	}
	if (!environmentDisabled)
	{
		if (!ReadEnvironmentEntries(database, internal::getConfigEnvironment()))
		{
			TARVO_STOP("Environment variable scan failed");
			return false;
		}
		// The environment can switch off the command line only if it was read itself.
		commandLineDisabled = commandLineDisabled || IsConfigSwitchSet(database, "g_disablecommandline");
	}
	if (!commandLineDisabled && !ReadCommandLineEntries(database, argc, argv))
	{
		TARVO_STOP("Command line scan failed");
		return false;
	}
	if (!ResolveConfigDatabase(database))
	{
		TARVO_STOP("Resolve Inheritance failed");
		return false;
	}
	return true;
}

Bool ConfigDatabaseReadCommandLine(int argc, const char* const* argv)
{
	if (!ScanConfigurationSources(configDatabase, argc, argv))
		return false;
	for (Int i = 0; i < configurationTable.GetCount(); ++i)
	{
		const ConfigurationVariableEntry& entry = configurationTable.GetEntry(i);
		// String variables are passed over here and stay unapplied by this function.
		if (entry._type != CONFIGTYPE::STRING && entry._type != CONFIGTYPE::STRING32)
			ApplyConfigurationVariable(&entry);
	}
	return true;
}

} // namespace tarvo
