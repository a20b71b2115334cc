// Kernel registration unit 2: declaration references of its headers and the wrapped-stream component.
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/kernelregistration.h"

TARVO_REGISTRATION_UNIT()

namespace
{

using namespace tarvo;

EntityReference wrappedStream;
const bool referenced = (ReferenceComponent(&wrappedStream, "tarvo.WrappedStreamComponent", "tarvo/wrappedstream", &PRIVATE_TARVO_UNIT, true), true);

const Id frameworkIds[KERNEL_DEPENDENCY_COUNT] = TARVO_KERNEL_DEPENDENCY_IDS;
const bool dependenciesStored = (StoreKernelDependencies(frameworkIds), true);

} // namespace
