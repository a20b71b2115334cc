// A module library whose texts name debug blocks that outlive it: its module
// id serves as the file text of their location.
#include "tarvo/entity.h"

namespace tarvo::test
{
constinit ModuleEntity leakTextsModule{};
} // namespace tarvo::test

TARVO_TRANSLATION_UNIT(tarvo::test::leakTextsModule)

namespace
{
const bool registered = [] {
	tarvo::DefineModule(&tarvo::test::leakTextsModule, "net.tarvo.test.leaktexts", &PRIVATE_TARVO_UNIT, 0);
	return true;
}();
} // namespace
