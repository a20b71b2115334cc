// A module library with nothing but its module, under the id the build gives.
#include "tarvo/entity.h"

namespace
{
constinit tarvo::ModuleEntity benchModule{};
}

TARVO_TRANSLATION_UNIT(benchModule)

namespace
{
const bool registered = [] {
	tarvo::DefineModule(&benchModule, TARVO_BENCH_MODULE_ID, &PRIVATE_TARVO_UNIT, 0);
	return true;
}();
} // namespace
