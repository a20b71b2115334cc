// The kernel module's translation units as static initialisation registered
// them, found by their file names.
#pragma once

#include <string>

#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"

namespace tarvo::testing
{

// The kernel's unit named like the file ("xstring_impl"), or null.
inline const TranslationUnitEntity* FindKernelUnit(const char* name)
{
	for (const TranslationUnitEntity* unit = kernelModule._unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
		if (unit->_id.GetCString() && std::string(unit->_id.GetCString()) == name)
			return unit;
	return nullptr;
}

} // namespace tarvo::testing
