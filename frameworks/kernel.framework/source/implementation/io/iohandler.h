// The registry "tarvo.IoHandlers": one entry per scheme, whose value is a
// strong reference to the scheme's handler, the single instance of its
// class. Every entry is entered when its definition starts and taken out
// when it stops, by the same two steps.
#pragma once

#include "implementation/objectmodel/registryinstance.h"

namespace tarvo
{

// _entryId is the scheme, _instance the handler.
using IoHandlerEntry = RegistryInstanceEntry;

// Defines "tarvo.IoHandlers:<scheme>" in the unit.
void DefineIoHandlerEntry(IoHandlerEntry& entry, const char* scheme, const char* handlerClassId, TranslationUnitEntity* unit);

} // namespace tarvo
