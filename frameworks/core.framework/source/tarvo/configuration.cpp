/*
 * Collects configuration keys in a fixed table and connects it to start-up and shut-down. Units
 * add entries during static initialisation; StartConfiguration then offers the table to the host,
 * and EndConfiguration drops the Strings the variables hold. The entries point at the declaring
 * units' variables, so both steps act on those variables directly. The registration at the end
 * names the interfaces this needs and defines the "configuration" target for declaring units to
 * depend on.
 */
#include "tarvo/configuration.h"

#include "tarvo/corebindings.h"
#include "tarvo/string.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

// Constant initialisation makes the table usable before any dynamic initialiser runs, so units may
// declare keys in whatever order they are initialised.
constinit ConfigurationTable configurationTable;
constinit EntityBase configurationDependency{};

ConfigurationVariableEntry* ConfigurationTable::Add(const char* name, void* variable, CONFIGTYPE type, Int32 flags, const char* help)
{
	if (_count >= CAPACITY)
		return nullptr;
	ConfigurationVariableEntry& entry = _entries[_count++];
	// Name and help are kept as pointers, not copied, so the texts must live as long as the table.
	entry._name = name;
	entry._help = help;
	entry._flags = flags;
	entry._variable = variable;
	// The range fields stay zero unless the caller fills them; a Bool entry uses neither.
	entry._type = type;
	return &entry;
}

Bool ConfigurationTable::DeclareBool(const char* name, Bool* variable, Bool defaultValue, Int32 flags, const char* help)
{
	if (!Add(name, variable, CONFIGTYPE::BOOL, flags, help))
		*variable = defaultValue;
	return defaultValue;
}

Int ConfigurationTable::DeclareInt(const char* name, Int* variable, Int defaultValue, Int minimum, Int maximum, Int32 flags, const char* help)
{
	if (ConfigurationVariableEntry* entry = Add(name, variable, CONFIGTYPE::INT, flags, help))
	{
		entry->_minimum = minimum;
		entry->_maximumOrDefault = maximum;
	}
	else
	{
		*variable = defaultValue;
	}
	return defaultValue;
}

Bool ConfigurationTable::DeclareString(const char* name, String** variable, const char* defaultValue, Int32 flags, const char* help)
{
	// The default text's address is stored as an integer in the field that holds the maximum for
	// Int keys, so _type must be checked before reading it.
	if (ConfigurationVariableEntry* entry = Add(name, variable, CONFIGTYPE::STRING, flags, help))
		entry->_maximumOrDefault = Int(reinterpret_cast<UInt>(defaultValue));
	return true;
}

void ConfigurationTable::RegisterWithHost(const ModuleEntity* modules) const
{
	for (const ModuleEntity* module = modules; module; module = module->_nextModule)
		if (module->_flags & EntityBase::FLAGS::KERNEL_MODULE)
			return;
	for (Int i = 0; i < _count; ++i)
		systemMethodTable.RegisterConfigurationVariable(&_entries[i]);
}

void ConfigurationTable::ReleaseStrings() const
{
	for (Int i = 0; i < _count; ++i)
	{
		const ConfigurationVariableEntry& entry = _entries[i];
		// Must stay ahead of the cast below: only for these two types does _variable point to a
		// String pointer.
		if (entry._type != CONFIGTYPE::STRING && entry._type != CONFIGTYPE::STRING32)
			continue;
		String** variable = static_cast<String**>(entry._variable);
		// Null means the variary was never assigned or is already released, so a second call does
		// nothing.
		if (String* string = *variable)
		{
			*variable = nullptr;
			ReleaseStringRef(string);
		}
	}
}

} // namespace tarvo

TARVO_CONFIGURATION_DEPENDENCY()

namespace
{

using namespace tarvo;

constinit EntityReference systemReference{};
constinit EntityReference stringInterfaceReference{};
constinit EntityReference cStringInterfaceReference{};
constinit InitializationEntity configurationInitialization{};

Bool StartConfiguration()
{
	configurationTable.RegisterWithHost(g_privateModules);
	return true;
}

void EndConfiguration()
{
	configurationTable.ReleaseStrings();
}

// Runs during static initialisation and only registers records; the table is handed over later,
// when StartConfiguration is called.
const bool registered = [] {
	ReferenceInterface(&systemReference, "tarvo.System#1", &PRIVATE_TARVO_UNIT, "tarvo/system", &systemBinding, false);
	ReferenceInterface(&stringInterfaceReference, "tarvo.StringInterface#1", &PRIVATE_TARVO_UNIT, "tarvo/string", &stringInterfaceBinding, false);
	ReferenceInterface(&cStringInterfaceReference, "tarvo.CStringInterface#1", &PRIVATE_TARVO_UNIT, "tarvo/cstring", &cStringInterfaceBinding,
		false);
	DefineInitialization(&configurationInitialization, TARVO_UNIT_PATH, &StartConfiguration, &EndConfiguration, &PRIVATE_TARVO_UNIT);
	DefineEntity(&configurationDependency, EntityBase::KIND::DEPENDENCY, Id("configuration"), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH,
		EntityBase::FLAGS::DEPENDENCY_TARGET);
	return true;
}();

} // namespace
