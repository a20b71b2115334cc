// The record of the system framework's module ("net.tarvo.system.framework");
// its registration unit defines it, the framework's units register with it.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

extern ModuleEntity systemFrameworkModule;

} // namespace tarvo
