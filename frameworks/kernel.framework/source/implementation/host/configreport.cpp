/*
 * Prints the diagnostics of the configuration: parameters nobody accepted, the full dump and the
 * command line help. Report and dump sort the database first and then walk it in runs of equal
 * keys, where the first entry is the newest and therefore the winner. The report relies on the
 * states left by the typed queries, so it has to run after them. The help instead reads the
 * recorded help table and empties it after printing.
 */
#include "implementation/host/configreport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "implementation/host/confighelp.h"
#include "implementation/host/configmemory.h"
#include "implementation/host/configplatform.h"
#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

constexpr Int PATH_SIZE = 4096;

// One formatted line; a line that cannot be assembled is dropped.
__attribute__((format(printf, 3, 4))) void PrintLine(UInt32 flags, Int line, const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	va_list copy;
	// The measuring pass uses up its argument list, so it works on a copy and the original remains
	// for the real formatting.
	va_copy(copy, arguments);
	const int length = vsnprintf(nullptr, 0, format, copy);
	va_end(copy);
	char* text = length >= 0 ? static_cast<char*>(ConfigAlloc(size_t(length) + 1)) : nullptr;
	if (text)
	{
		vsnprintf(text, size_t(length) + 1, format, arguments);
		DebugOutput(flags, text, line, __FILE__);
		ConfigFree(text);
	}
	va_end(arguments);
}

void PrintDiagnostic(const char* text)
{
	DebugOutput(OUTPUT_DIAGNOSTIC, text, __LINE__, __FILE__);
}

// The end of the run of entries of one key that begins at index.
Int GroupEnd(const ConfigDatabase& database, Int index)
{
	// Needs a sorted array, in which entries of one key are neighbours. The name is compared as
	// well because different keys can share a hash.
	const ConfigEntry* first = database._entries[index];
	Int end = index + 1;
	while (end < database._count && database._entries[end]->_hash == first->_hash && strcmp(database._entries[end]->_name, first->_name) == 0)
		++end;
	return end;
}

Bool IsSkippedName(const char* name)
{
	// Entry names are lower-cased and strcmp is exact, so a word added here must be in lower case.
	static constexpr const char* SKIPPED[] = {"createdistribution", "nogui", "-m", "-c"};
	for (const char* skipped : SKIPPED)
		if (strcmp(name, skipped) == 0)
			return true;
	return false;
}

Bool IsReported(const ConfigDatabase& database, Int begin, Int end)
{
	const ConfigEntry& winner = *database._entries[begin];
	// A referenced entry counts as used even when no query has read it.
	if (winner._state == CONFIGSTATE::VALID || winner._referenced)
		return false;
	// A process environment is full of variables meant for other programs, so one that stands
	// alone is not reported. If the same key also came from another entry, the run is longer than
	// one and the winner is reported.
	if (end - begin == 1 && winner._source == CONFIGSOURCE::ENVIRONMENT)
		return false;
	// Paths handed over on the command line (documents to open) are no parameters.
	return !IsSkippedName(winner._name) && internal::isPathMissing(winner._name);
}

void ReportEntry(const ConfigEntry& entry)
{
	const char* const source = GetConfigSourceText(entry._source);
	constexpr UInt32 WARNING = OUTPUT_WARNING | OUTPUT_WITHLOCATION;
	switch (entry._state)
	{
		case CONFIGSTATE::OUTOFRANGE:
			PrintLine(WARNING, __LINE__, "Parameter \"%s\" for %s \"%s\" out of range", GetConfigValue(entry), source, entry._name);
			break;
		case CONFIGSTATE::INVALID:
			PrintLine(WARNING, __LINE__, "Unknown parameter \"%s\" for %s \"%s\"", GetConfigValue(entry), source, entry._name);
			break;
		// VALID entries were filtered out by IsReported, so this is the UNCHECKED case: no query
		// ever asked for the key. Only this message can be silenced by the option bit.
		default:
			if (!(ConfigurationOptionWord & CONFIGOPTION_QUIET_UNDECLARED))
				PrintLine(WARNING, __LINE__, "Unknown %s \"%s\"", source, entry._name);
			break;
	}
}

// The last path component, and the same without its suffix.
void GetApplicationNames(const char* path, char (&name)[PATH_SIZE], char (&stem)[PATH_SIZE])
{
	// "/opt/Main App.app/" loses its trailing slash and gives the name "Main App.app" and the stem
	// "Main App".
	Int length = Int(strlen(path));
	while (length > 1 && path[length - 1] == '/')
		--length;
	Int begin = length;
	while (begin > 0 && path[begin - 1] != '/')
		--begin;
	snprintf(name, PATH_SIZE, "%.*s", int(length - begin), path + begin);
	snprintf(stem, PATH_SIZE, "%s", name);
	// Only the last dot counts: "tool.v2.app" becomes "tool.v2".
	if (char* dot = strrchr(stem, '.'))
		*dot = 0;
}

void PrintCategory(ParameterHelpTable& table, Int32 category)
{
	// Within a category the entries come in the table's own iteration order, not sorted by name.
	for (auto& node : table)
		if (node.GetValue()._category == category)
			PrintParameterHelpEntry(node.GetKey()._text, node.GetValue());
}

} // namespace

void ReportUnknownParameters(ConfigDatabase& database)
{
	if (database._count == 0)
		return;
	SortConfigDatabase(database);
	Bool reported = false;
	// Jumping from run to run means older, overridden entries of a key are neither judged nor
	// printed.
	for (Int begin = 0, end = 0; begin < database._count; begin = end)
	{
		end = GroupEnd(database, begin);
		if (!IsReported(database, begin, end))
			continue;
		// The blank line in front appears only once something is reported, so a clean start prints
		// nothing.
		if (!reported)
			PrintDiagnostic("");
		reported = true;
		ReportEntry(*database._entries[begin]);
	}
	if (reported)
		PrintDiagnostic("");
}

void PrintConfiguration(ConfigDatabase& database)
{
	if (!database._entries)
		return;
	SortConfigDatabase(database);
	PrintDiagnostic("");
	PrintDiagnostic("Full list of all configuration database entries:");
	PrintDiagnostic("");
	for (Int begin = 0, end = 0; begin < database._count; begin = end)
	{
		end = GroupEnd(database, begin);
		const ConfigEntry& winner = *database._entries[begin];
		PrintLine(OUTPUT_DIAGNOSTIC, __LINE__, "%s = %s (%s)", winner._name, GetConfigValue(winner), GetConfigSourceText(winner._source));
	}
	PrintDiagnostic("");
}

void PrintCommandLineHelp()
{
	char path[PATH_SIZE];
	// Without the application's path nothing is printed, and the table keeps its entries until the
	// database is freed.
	if (!internal::getFolderPath || !internal::getFolderPath(1, path, PATH_SIZE))
		return;
	char name[PATH_SIZE];
	char stem[PATH_SIZE];
	GetApplicationNames(path, name, stem);
	// A name with a space is quoted in the example, so that the printed command can be typed as
	// shown.
	const char* const quote = strchr(name, ' ') ? "\"" : "";
	PrintDiagnostic(":::: Help for Command Line ::::");
	PrintDiagnostic("");
	PrintDiagnostic("Command line values cannot contain spaces, otherwise quotation marks are necessary (either around the assigned value itself "
					"or the whole assignment). Command line parameters supersede values set by a configuration file or environment variable.");
	PrintDiagnostic("");
	PrintLine(OUTPUT_DIAGNOSTIC, __LINE__, "Example usage: %s%s%s g_threadCount=5 g_logfile=\"/Desktop/Main Drive/test.log\" g_diagnostic=true", quote,
		name, quote);
	PrintDiagnostic("");
	PrintDiagnostic("");
	PrintDiagnostic(":::: Description of all parameters ::::");
	PrintDiagnostic("");
	PrintDiagnostic("// display regular help");
	PrintDiagnostic("help");
	PrintDiagnostic("");
	PrintDiagnostic("// display specific help for development, controlling modules, extensions or implementations");
	PrintDiagnostic("help=[dev|module|extension|impl|all]");
	PrintDiagnostic("");
	if (ConfigurationOptionWord & CONFIGOPTION_OWN_HELP)
	{
		PrintLine(OUTPUT_DIAGNOSTIC, __LINE__, "// display \"%s\" help", stem);
		PrintDiagnostic("-help");
		PrintDiagnostic("");
	}
	ParameterHelpTable& table = GetParameterHelpTable();
	const Int32 mode = configDatabase._helpMode;
	// A negative mode prints categories 0 to 4 in turn; otherwise the range shrinks to one, so
	// mode 2 prints only category 2.
	const Int32 first = mode < 0 ? 0 : mode;
	const Int32 last = mode < 0 ? 4 : mode;
	for (Int32 category = first; category <= last; ++category)
		PrintCategory(table, category);
	table.Reset();
}

void PrintParameterHelpEntry(const char* name, const ParameterHelpEntry& entry)
{
	// Each line of the help text gets its own "// " prefix, and empty lines are left out: "a\n\nb"
	// prints "// a" and "// b". A null or empty help prints no such line.
	for (const char* segment = entry._help; segment && *segment;)
	{
		// strchrnul returns the terminating NUL when no line end is left, so the last segment
		// needs no special case and the loop ends there.
		const char* const end = strchrnul(segment, '\n');
		if (end > segment)
			PrintLine(OUTPUT_DIAGNOSTIC, __LINE__, "// %.*s", int(end - segment), segment);
		segment = *end ? end + 1 : end;
	}
	// The three parts join without separators, for example "key=[true|false] (default false)".
	PrintLine(OUTPUT_DIAGNOSTIC, __LINE__, "%s%s%s", name, entry._valueFormat, entry._defaultText);
	PrintDiagnostic("");
}

} // namespace tarvo
