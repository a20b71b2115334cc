// A module library with one module of its own.
#include "tarvo/entity.h"

namespace tarvo::test
{
constinit ModuleEntity betaModule{};
}

TARVO_TRANSLATION_UNIT(tarvo::test::betaModule)

namespace
{
const bool registered = [] {
	tarvo::DefineModule(&tarvo::test::betaModule, "net.tarvo.test.beta", &PRIVATE_TARVO_UNIT, 0);
	return true;
}();
} // namespace
