// Objects of the classes that the core declares: an observer object and a
// function base, each made by its class's Create.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

struct ObjectDeclaration;

// "tarvo.ObserverObjectClass" and "tarvo.FunctionBaseClass".
extern ObjectDeclaration& observerObjectClass;
extern ObjectDeclaration& functionBaseClass;

// A new object of the class, or the class's error; a null-pointer error while
// the class is not there.
Result<void*>& CreateObserverObject(Result<void*>& out);
Result<void*>& CreateFunctionBase(Result<void*>& out);

} // namespace tarvo
