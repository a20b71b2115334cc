// Kernel registration unit 4: declaration references of its headers and the processor-feature dependency.
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/kernelregistration.h"
#include "tarvo/cpuid.h"

TARVO_REGISTRATION_UNIT()

namespace
{

using namespace tarvo;

EntityReference references[2];
const bool referenced = [] {
	ReferenceInterface(&references[0], "tarvo.WeakRefServices#1", &PRIVATE_TARVO_UNIT, "tarvo/weakrefservices", nullptr, true);
	ReferenceInterface(&references[1], "tarvo.ThreadServices#1", &PRIVATE_TARVO_UNIT, "tarvo/threadservices", nullptr, true);
	return true;
}();

// Dependency references are always queued and name their target directly.
EntityReference cpuidInit;
const bool dependencyReferenced = (ReferenceDependency(&cpuidInit, ".cpuidinit", &PRIVATE_TARVO_UNIT, &cpuidDependency), true);

const Id frameworkIds[KERNEL_DEPENDENCY_COUNT] = TARVO_KERNEL_DEPENDENCY_IDS;
const bool dependenciesStored = (StoreKernelDependencies(frameworkIds), true);

} // namespace
