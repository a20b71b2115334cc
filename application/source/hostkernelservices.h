// The kernel start's calls into the thread system, the object model and the
// application component, as the host binds them.
#pragma once

#include "implementation/objectmodel/kernelstart.h"

namespace tarvo
{

// The kernel's own services with every other one bound to this program's parts.
KernelServices GetHostKernelServices();
// The configuration database's folder question, answered by the application's folders.
void BindHostConfigurationServices();

} // namespace tarvo
