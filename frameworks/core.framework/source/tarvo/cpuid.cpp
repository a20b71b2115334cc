#include "tarvo/cpuid.h"

TARVO_TRANSLATION_UNIT(::tarvo::coreFrameworkModule)

namespace tarvo
{

constinit CpuFeatureFlags cpuFeatureFlags{};
constinit EntityBase cpuidDependency{};

} // namespace tarvo

namespace
{

using namespace tarvo;

constinit EntityReference cpuidReference{};

const bool registered = [] {
	DefineEntity(&cpuidDependency, EntityBase::KIND::DEPENDENCY, Id("cpuidinit"), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH,
		EntityBase::FLAGS::DEPENDENCY_TARGET);
	ReferenceDependency(&cpuidReference, ".cpuidinit", &PRIVATE_TARVO_UNIT, &cpuidDependency);
	return true;
}();

} // namespace
