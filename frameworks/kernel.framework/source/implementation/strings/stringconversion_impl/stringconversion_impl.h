// StringConversionImpl as the object model's start-up sees it.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

struct InterfaceImplementation;

// Writes the 22 operations straight into the core's client table of
// "tarvo.StringConversion#1", so formatting works while the object model is
// still being built; true.
Bool BindStringConversion();

namespace stringconversion
{
// The six start-up entries of the shared conversion errors, in error order.
const InitializationEntity* GetSharedErrorEntries();
// "tarvo.StringConversion#1" as implemented by StringConversionImpl.
const InterfaceImplementation& GetImplementationRecord();
} // namespace stringconversion

} // namespace tarvo
