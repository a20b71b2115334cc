/*
 * Defines the test library's module record and registers it during the library's static
 * initialisation.
 */
#include "testmodules.h"

namespace tarvo::test
{
constinit ModuleEntity libraryModule{};
}

TARVO_TRANSLATION_UNIT(tarvo::test::libraryModule)

namespace
{
const bool defined = (tarvo::DefineModule(&tarvo::test::libraryModule, "net.tarvo.test.modulelist", &PRIVATE_TARVO_UNIT, 0), true);
}
