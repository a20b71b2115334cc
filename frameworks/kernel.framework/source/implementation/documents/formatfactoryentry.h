// The registry entry of a document format's factory ("binary", "json", "xml"
// of a reader or writer factory registry): a factory made at the entry's
// start from the format's creation function, held while it is registered;
// and the making of the format's objects that the creation function does.
#pragma once

#include "tarvo/classdefinition.h"
#include "tarvo/errorbase.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{

struct SourceLocation;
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

// A document format's class: on the dictionary object class and on the
// serializer class of its side, with the entry of its factory.
struct FormatClass
{
	ClassDefinition _class;
	ObjectDeclaration _dictionarySuperclass;
	ObjectDeclaration _serializeSuperclass;
	FormatFactoryEntry _factoryEntry;
};

// Defines the format's class `classId` of `component` on its two
// superclasses and the entry "registry:format"; `location` is the class
// definition's own.
void DefineFormatClass(FormatClass& definition, const char* classId, const ComponentDescriptor* component, const char* serializeClassId,
	const char* registry, const char* format, void* create, TranslationUnitEntity* unit, const char* unitPath, const SourceLocation* location);

} // namespace tarvo
