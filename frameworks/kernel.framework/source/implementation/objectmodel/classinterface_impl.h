// The record of ClassImpl as the implementation of "tarvo.ClassInterface#1":
// its 24 functions in slot order and their method hashes.
#pragma once

#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

const InterfaceImplementation& GetClassInterfaceImplementation();

} // namespace tarvo
