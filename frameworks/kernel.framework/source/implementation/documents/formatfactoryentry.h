// The registry entry of a document format's factory ("binary", "json", "xml"
// of a reader or writer factory registry): a factory made at the entry's
// start from the format's creation function, held while it is registered;
// and the making of the format's objects that the creation function does.
#pragma once

#include "tarvo/errorbase.h"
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

// A new object of the format's class (null: not started), set up by setUp
// with the argument; a failed set-up releases the object, leaving nothing.
[[nodiscard]] Result<void*> NewFormatObject(const void* cls, ErrorMarker (*setUp)(void* object, const void* argument), const void* argument);

// Defines the entity "registry:format" of the unit with its start and stop.
void DefineFormatFactoryEntry(FormatFactoryEntry& entry, const char* registry, const char* format, void* create, TranslationUnitEntity* unit,
	const char* unitPath);

} // namespace tarvo
