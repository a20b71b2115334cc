// The registry "tarvo.IoHandlers": one entry per scheme, whose value is a
// strong reference to the scheme's handler, the single instance of its
// class. Every entry is entered when its definition starts and taken out
// when it stops, by the same two steps.
#pragma once

#include "tarvo/declaration.h"
#include "tarvo/id.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{

struct IoHandlerEntry : ObjectDefinition
{
	// The handler's class, resolved when the entry starts.
	ObjectDeclaration _handlerClass;
	// The entry's id in the registry while it is registered: the definition
	// id's text after "tarvo.IoHandlers:", its own copy when that text is counted.
	Id _scheme;
	// The entry's own reference to the handler while it is registered.
	void* _handler;
};

// Defines "tarvo.IoHandlers:<scheme>" in the unit.
void DefineIoHandlerEntry(IoHandlerEntry& entry, const char* scheme, const char* handlerClassId, TranslationUnitEntity* unit);

} // namespace tarvo
