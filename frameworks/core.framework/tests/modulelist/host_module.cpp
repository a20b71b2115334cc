/*
 * Defines the host program's module record and registers it during static initialisation.
 */
#include "testmodules.h"

namespace tarvo::test
{
constinit ModuleEntity hostModule{};
}

TARVO_TRANSLATION_UNIT(tarvo::test::hostModule)

namespace
{
const bool defined = (tarvo::DefineModule(&tarvo::test::hostModule, "net.tarvo.test.host", &PRIVATE_TARVO_UNIT, 0), true);
}
