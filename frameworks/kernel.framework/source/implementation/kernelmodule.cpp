/*
 * Defines the kernel's module record, constant-initialised so that static initialisers elsewhere
 * can use it.
 */
#include "implementation/kernelmodule.h"

namespace tarvo
{

constinit ModuleEntity kernelModule{};

} // namespace tarvo
