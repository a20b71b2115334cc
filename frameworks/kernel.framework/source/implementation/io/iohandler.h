// The registry "tarvo.IoHandlers": one entry per scheme, whose value is a
// strong reference to the scheme's handler, the single instance of its
// class. An entry is entered when its definition starts and taken out when
// it stops.
#pragma once

#include "tarvo/declaration.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{

struct IoHandlerEntry : ObjectDefinition
{
	// The handler's class, resolved when the entry starts.
	ObjectDeclaration _handlerClass;
	// The entry's id in the registry.
	const char* _scheme;
	// The entry's own reference to the handler while it is registered.
	void* _handler;
};

// Defines "tarvo.IoHandlers:<scheme>" in the unit.
void DefineIoHandlerEntry(IoHandlerEntry& entry, const char* scheme, const char* handlerClassId, TranslationUnitEntity* unit);

} // namespace tarvo
