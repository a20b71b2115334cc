// Handlers whose every operation is the handler base class's: their Urls
// are named by the base class's rules and open nothing.
#pragma once

#include "implementation/io/iohandler.h"
#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"

namespace tarvo
{

struct InheritingHandler
{
	ComponentDefinition _component{};
	ClassDefinition _class{};
	IoHandlerEntry _entry{};
};

// Defines the singleton class under classId (superclass: the unit's
// declaration of "tarvo.IoHandlerObjectBaseClass") and "tarvo.IoHandlers:<scheme>".
void DefineInheritingHandler(
	InheritingHandler& handler, const char* classId, const char* scheme, TranslationUnitEntity* unit, ObjectDeclaration* baseHandler);

} // namespace tarvo
