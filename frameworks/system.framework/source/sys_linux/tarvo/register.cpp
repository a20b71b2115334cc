#include "tarvo/systemframeworkmodule.h"

TARVO_TRANSLATION_UNIT(::tarvo::systemFrameworkModule)

namespace tarvo
{

constinit ModuleEntity systemFrameworkModule{};

} // namespace tarvo

namespace
{

using namespace tarvo;

// Its text is a literal; the record's destructor clears it at exit.
const Id coreFrameworkDependency("net.tarvo.core.framework");

const bool registered = [] {
	DefineModule(&systemFrameworkModule, "net.tarvo.system.framework", &PRIVATE_TARVO_UNIT, EntityBase::FLAGS::FRAMEWORK_MODULE);
	systemFrameworkModule._dependencies = ModuleDependencies{&coreFrameworkDependency, 1};
	return true;
}();

} // namespace
