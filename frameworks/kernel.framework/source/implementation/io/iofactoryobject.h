// A factory object made from one creation function when its declaration is
// first resolved, held as the declaration's value and released at shut-down.
#pragma once

#include "tarvo/factory.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{

struct FactoryObjectDefinition : ObjectDefinition
{
	// Factory<...>::Function.
	void* _function;
	// One reference while started.
	void* _factory;
};

// Defines the object id in the unit; its factory calls function.
void DefineFactoryObject(FactoryObjectDefinition& definition, const char* id, void* function, TranslationUnitEntity* unit, const char* sourcePath);

} // namespace tarvo
