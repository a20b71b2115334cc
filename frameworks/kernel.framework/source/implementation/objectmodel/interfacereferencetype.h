// Object definitions whose object is the reference type of an object
// interface, taken when the definition starts: the core's registry lookups
// check the values of a registry against it through a declaration.
#pragma once

#include "tarvo/objectbase.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{

struct InterfaceReferenceTypeDefinition : ObjectDefinition
{
	const ObjectInterfaceDeclaration* _interface;
	const DataType* _type;
};

// Defines the object under id in the unit and resolves the declaration to it.
void DefineInterfaceReferenceType(InterfaceReferenceTypeDefinition& definition, const char* id, const ObjectInterfaceDeclaration& interface,
	ObjectDeclaration& declaration, TranslationUnitEntity* unit);

} // namespace tarvo
