// The application's registration unit: the executable's module depends on the
// core framework and the kernel framework, in that order.
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/kernelregistration.h"

TARVO_REGISTRATION_UNIT()

namespace
{

using namespace tarvo;

// Constant Ids: nothing to release at exit.
constexpr Id applicationModuleDependencies[] = {Id("net.tarvo.core.framework"), Id("net.tarvo.kernel.framework")};
const bool dependenciesStored = (StoreApplicationDependencies(applicationModuleDependencies, 2), true);

} // namespace
