// A module library with two modules of its own besides its core's.
#include "tarvo/entity.h"

namespace tarvo::test
{
constinit ModuleEntity alphaModule{};
constinit ModuleEntity alphaExtraModule{};
constinit ModuleEntity alphaFrameworkModule{};
} // namespace tarvo::test

TARVO_TRANSLATION_UNIT(tarvo::test::alphaModule)

namespace
{
const bool registered = [] {
	using namespace tarvo;
	DefineModule(&test::alphaFrameworkModule, "net.tarvo.test.alphaframework", &PRIVATE_TARVO_UNIT, EntityBase::FLAGS::FRAMEWORK_MODULE);
	DefineModule(&test::alphaExtraModule, "net.tarvo.test.alphaextra", &PRIVATE_TARVO_UNIT, 0);
	DefineModule(&test::alphaModule, "net.tarvo.test.alpha", &PRIVATE_TARVO_UNIT, 0);
	return true;
}();
} // namespace
