// The record of the kernel's module ("net.tarvo.kernel") in this program; the
// kernel's registration unit defines it, the kernel's own units register with it.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

extern ModuleEntity kernelModule;

} // namespace tarvo
