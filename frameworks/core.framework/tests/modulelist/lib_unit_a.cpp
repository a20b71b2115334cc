/*
 * Registers one object entity under the library's module while static initialisers run.
 */
#include "testmodules.h"

TARVO_TRANSLATION_UNIT(tarvo::test::libraryModule)

namespace
{
constinit tarvo::EntityBase objectA{};
const bool defined = (tarvo::DefineEntity(&objectA, tarvo::EntityBase::KIND::OBJECT, tarvo::Id("net.tarvo.test.ObjectA"), &PRIVATE_TARVO_UNIT, __FILE__, 0), true);
} // namespace
