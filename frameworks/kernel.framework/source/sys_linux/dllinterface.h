// The slots of "tarvo.DllInterface#1" that DllImpl registers.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

struct InterfaceImplementation;

void FillDllInterfaceTable(DllInterfaceTable& table);
// The record DllImpl registers (osx_dll.cpp).
const InterfaceImplementation& GetDllImplementationRecord();

} // namespace tarvo
