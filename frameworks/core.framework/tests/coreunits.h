// Lookups in the records that the core's own units register in every program.
#pragma once

#include <string>

#include "tarvo/configuration.h"

namespace tarvo::testing
{

inline const TranslationUnitEntity* FindCoreUnit(const char* id)
{
	for (const TranslationUnitEntity* unit = coreFrameworkModule._unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
		if (unit->GetId() == Id(id))
			return unit;
	return nullptr;
}

inline const ConfigurationVariableEntry* FindConfigurationEntry(const char* name)
{
	for (Int i = 0; i < configurationTable.GetCount(); ++i)
		if (std::string(configurationTable.GetEntry(i)._name) == name)
			return &configurationTable.GetEntry(i);
	return nullptr;
}

} // namespace tarvo::testing
