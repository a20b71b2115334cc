// ArrayFactoryImpl, the implementation of "tarvo.ArrayFactory#1".
#pragma once

#include "tarvo/array.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

// A new base array of the element type with one reference for the caller:
// empty without a source (a GenericBaseArray), else holding the source's
// storage (move; the source is left empty) or copies of its elements.
Result<void*> NewBaseArray(const DataType* type, void* source, Int move);

const InterfaceImplementation& GetArrayFactoryImplementationRecord();

} // namespace tarvo
