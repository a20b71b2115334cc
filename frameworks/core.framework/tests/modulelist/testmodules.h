// Module records of the module-list test host and its test library.
#pragma once

#include "tarvo/entity.h"

namespace tarvo::test
{

extern ModuleEntity hostModule;
extern ModuleEntity libraryModule;

} // namespace tarvo::test
