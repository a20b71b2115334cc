// Registry entries whose value is a strong reference to one instance of a
// class ("tarvo.IoHandlers", "tarvo.FileFormats", "tarvo.FileFormatHandlers"):
// the instance is made and entered when the entry's definition starts, and
// taken out and released when it stops.
#pragma once

#include "tarvo/declaration.h"
#include "tarvo/id.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{

struct DataType;

struct RegistryInstanceEntry : ObjectDefinition
{
	// The instance's class, resolved when the entry starts.
	ObjectDeclaration _class;
	const char* _registry;
	// The type of the registry's values; null when it cannot be had.
	const DataType* (*_valueType)();
	// The entry's id in the registry while it is registered: the definition
	// id's text after "<registry>:", its own copy when that text is counted.
	Id _entryId;
	// The entry's own reference to the instance while it is registered.
	void* _instance;
};

// Defines "<registry>:<entryId>" in the unit.
void DefineRegistryInstanceEntry(RegistryInstanceEntry& entry, const char* registry, const char* entryId, const char* classId,
	const DataType* (*valueType)(), TranslationUnitEntity* unit);

} // namespace tarvo
