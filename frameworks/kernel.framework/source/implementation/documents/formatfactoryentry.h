// The registry entry of a document format's factory ("binary", "json", "xml"
// of a reader or writer factory registry): a factory made at the entry's
// start from the format's creation function, held while it is registered.
#pragma once

#include "tarvo/objectdefinition.h"

namespace tarvo
{

struct TranslationUnitEntity;

struct FormatFactoryEntry : ObjectDefinition
{
	// The entry's own reference to the factory while it is registered.
	void* _factory;
	// The factory's creation function, called through its delegate.
	void* _create;
	const char* _registry;
	const char* _format;
};

// Defines the entity "registry:format" of the unit with its start and stop.
void DefineFormatFactoryEntry(FormatFactoryEntry& entry, const char* registry, const char* format, void* create, TranslationUnitEntity* unit,
	const char* unitPath);

} // namespace tarvo
