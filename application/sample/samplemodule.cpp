// The sample module library of the bundle's module folder.
#include "tarvo/entity.h"

namespace tarvo::sample
{
constinit ModuleEntity sampleModule{};
} // namespace tarvo::sample

TARVO_TRANSLATION_UNIT(tarvo::sample::sampleModule)

namespace
{
const bool registered = [] {
	tarvo::DefineModule(&tarvo::sample::sampleModule, "net.tarvo.sample", &PRIVATE_TARVO_UNIT, 0);
	return true;
}();
} // namespace
