#include "implementation/host/configphases.h"

#include <cstring>

#include "implementation/host/configdatabase.h"
#include "implementation/host/confighelp.h"
#include "implementation/host/configreport.h"
#include "implementation/host/configvariables.h"
#include "implementation/host/configplatform.h"
#include "sys_linux/folderurls.h"

namespace tarvo
{

namespace
{

struct FolderPlaceholder
{
	const char* _text;
	Int32 _kind;
};

// Start-up, corelibs, temporary and preferences folders, in this order.
constexpr FolderPlaceholder FOLDER_PLACEHOLDERS[] = {
	{"%s%t%a%r%t%u%p%p%a%t%h", 0},
	{"%m%o%d%u%l%e%s%p%a%t%h", 3},
	{"%t%e%m%p%p%a%t%h", 5},
	{"%p%r%e%f%s%p%a%t%h", 6},
};

constexpr Int PATH_SIZE = 4096;

Bool ReplaceFolderPlaceholders(ConfigDatabase& database)
{
	for (const FolderPlaceholder& placeholder : FOLDER_PLACEHOLDERS)
	{
		char path[PATH_SIZE];
		if (!internal::getFolderPath || !internal::getFolderPath(placeholder._kind, path, PATH_SIZE))
			return false;
		const Int length = Int(strlen(placeholder._text));
		const Int pathLength = Int(strlen(path));
		for (Int i = 0; i < database._count; ++i)
		{
			ConfigEntry& entry = *database._entries[i];
			// The search goes on after the inserted path, so a path that holds
			// the placeholder itself cannot make it loop.
			Int from = 0;
			while (const char* found = entry._value ? strstr(entry._value + from, placeholder._text) : nullptr)
			{
				const Int position = found - entry._value;
				if (!ReplaceConfigText(entry, position, length, path, pathLength))
					return false;
				from = position + pathLength;
			}
		}
	}
	return true;
}

} // namespace

Bool CorrectConfigurationPlaceholders()
{
	if (!ReplaceFolderPlaceholders(configDatabase))
		return false;
	// A folder variable that did not take its entry holds its declared
	// default, a placeholder text that must not become a relative folder.
	Bool temporaryTaken = false;
	Bool prefsTaken = false;
	for (Int i = 0; i < configurationTable.GetCount(); ++i)
	{
		const ConfigurationVariableEntry& entry = configurationTable.GetEntry(i);
		if (entry._type != CONFIGTYPE::STRING && entry._type != CONFIGTYPE::STRING32)
			continue;
		const Bool taken = ApplyConfigurationVariable(&entry);
		if (entry._variable == &g_tempPath)
			temporaryTaken = taken;
		else if (entry._variable == &g_prefsPath)
			prefsTaken = taken;
	}
	if (!BuildConfigurationVariableTable(configurationTable))
		return false;
	// The configuration may move both folders.
	SetConfiguredFolders(temporaryTaken ? g_tempPath : nullptr, prefsTaken ? g_prefsPath : nullptr);
	return true;
}

void ConfigDatabaseFinish()
{
	ReportUnknownParameters(configDatabase);
	if (g_outputConfiguration)
		PrintConfiguration(configDatabase);
}

void FreeConfigDatabase()
{
	FreeConfigurationVariableTable();
	GetParameterHelpTable().Reset();
	ClearConfigDatabase(configDatabase);
}

} // namespace tarvo
