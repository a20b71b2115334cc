// The host's implementation record of "tarvo.System#1".
#pragma once

#include "interfaceimplementation.h"
#include "tarvo/system.h"

namespace tarvo
{

using MySystemImplementation = InterfaceImplementation<SystemMethodTable>;

extern MySystemImplementation mySystemImpl;

} // namespace tarvo
