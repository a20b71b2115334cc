// Configuration keys: static variables that a unit declares during static
// initialisation with type, default, range, help category and help text. The
// host's configuration database later reads the table, assigns the variables
// and lists the keys in the parameter help.
//
// Declaring a key in any unit (after TARVO_TRANSLATION_UNIT):
//   TARVO_CONFIGURATION_DEPENDENCY()
//   namespace tarvo
//   {
//   Bool g_someSwitch = DeclareConfigBool("g_someSwitch", &g_someSwitch, false, 1, "what it switches");
//   Int g_someCount = DeclareConfigInt("g_someCount", &g_someCount, 4, 0, 64, 1, "how many");
//   String* g_someText = nullptr;
//   const Bool someTextDeclared = DeclareConfigString("g_someText", &g_someText, "default", 1, "which text");
//   }
// The variable holds its default from static initialisation on (String keys
// stay null until the database assigns them). Help categories: 0 plain help,
// 1 "help=dev", 2 "help=module", 3 "help=extension", 4 "help=impl", 5 never
// listed.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

class String;

enum class CONFIGTYPE : Int32
{
	BOOL = 0,
	INT = 1,
	FLOAT = 2,
	// A String with an 8-bit default text.
	STRING = 3,
	// A String with a 32-bit-character default text.
	STRING32 = 4,
};

struct ConfigurationVariableEntry
{
	const char* _name;
	const char* _help;
	// The help category.
	Int32 _flags;
	void* _variable;
	CONFIGTYPE _type;
	Int _minimum;
	// Int: the largest value; String: the address of the default text.
	Int _maximumOrDefault;
};

class ConfigurationTable
{
public:
	static constexpr Int CAPACITY = 256;

	constexpr ConfigurationTable() = default;
	ConfigurationTable(const ConfigurationTable&) = delete;
	ConfigurationTable& operator=(const ConfigurationTable&) = delete;

	// Bool and Int return the default, which the declaring initialiser stores;
	// a full table records nothing and only sets the variable to its default.
	Bool DeclareBool(const char* name, Bool* variable, Bool defaultValue, Int32 flags, const char* help);
	Int DeclareInt(const char* name, Int* variable, Int defaultValue, Int minimum, Int maximum, Int32 flags, const char* help);
	// True; a full table records nothing and leaves the variable null.
	Bool DeclareString(const char* name, String** variable, const char* defaultValue, Int32 flags, const char* help);

	Int GetCount() const { return _count; }
	const ConfigurationVariableEntry& GetEntry(Int index) const { return _entries[index]; }

	// Start-up: a module library's own core hands every entry, in order, to the
	// host's database ("tarvo.System#1" slot 13). Nothing happens when the
	// module list holds the kernel's module (0x4000): the kernel reads this
	// very table.
	void RegisterWithHost(const ModuleEntity* modules) const;
	// Shut-down: releases the String of every String variable and sets it to
	// null, so no String outlives the String system.
	void ReleaseStrings() const;

private:
	ConfigurationVariableEntry* Add(const char* name, void* variable, CONFIGTYPE type, Int32 flags, const char* help);

	ConfigurationVariableEntry _entries[CAPACITY]{};
	Int _count = 0;
};

// The table of this program or module library.
extern ConfigurationTable configurationTable;

inline Bool DeclareConfigBool(const char* name, Bool* variable, Bool defaultValue, Int32 flags, const char* help)
{
	return configurationTable.DeclareBool(name, variable, defaultValue, flags, help);
}

inline Int DeclareConfigInt(const char* name, Int* variable, Int defaultValue, Int minimum, Int maximum, Int32 flags, const char* help)
{
	return configurationTable.DeclareInt(name, variable, defaultValue, minimum, maximum, flags, help);
}

inline Bool DeclareConfigString(const char* name, String** variable, const char* defaultValue, Int32 flags, const char* help)
{
	return configurationTable.DeclareString(name, variable, defaultValue, flags, help);
}

// The dependency target "configuration" that every declaring unit names, so
// that the kernel orders its initialisation after the configuration unit.
extern EntityBase configurationDependency;

} // namespace tarvo

// A unit that declares configuration keys names the "configuration" target
// through a ".configuration" dependency reference.
#define TARVO_CONFIGURATION_DEPENDENCY()                                                                            \
	namespace                                                                                                         \
	{                                                                                                                 \
	constinit ::tarvo::EntityReference PRIVATE_TARVO_CONFIGURATION_REFERENCE{};                                      \
	const bool PRIVATE_TARVO_CONFIGURATION_REFERENCED = (::tarvo::ReferenceDependency(&PRIVATE_TARVO_CONFIGURATION_REFERENCE, \
																														 ".configuration", &PRIVATE_TARVO_UNIT, &::tarvo::configurationDependency), \
		true);                                                                                                            \
	}
