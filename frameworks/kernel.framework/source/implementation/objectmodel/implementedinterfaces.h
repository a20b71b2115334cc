// The object interfaces a class implements, bases included, each once, in
// Id order; entering a component's list can count the implementing classes
// of every newly entered interface.
#pragma once

#include "tarvo/interfacevalues.h"

namespace tarvo
{

// Texts compared byte-wise with an Id without text first; equal when the
// words (apart from the heap flag) and the texts are equal.
Int CompareInterfaceIds(const Id& a, const Id& b);

// Enters every declaration of the list and, for each one newly entered, its
// bases. A declaration already present is skipped with its bases; the rest of
// the list is still entered. Errors: a declaration without definition, one
// older than its definition, or no memory.
ErrorMarker EnterImplementedInterfaces(ImplementedInterfaceArray& interfaces, const ObjectInterfaceDeclaration* const* list, Int count,
	Bool counting);

} // namespace tarvo
