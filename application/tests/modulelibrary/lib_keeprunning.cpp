// A module library whose initialisation asks the host to keep running after
// the executions, so that only a terminate from outside ends it.
#include <cstdio>

#include "tarvo/coreclienttables.h"
#include "tarvo/entity.h"

namespace
{
constinit tarvo::ModuleEntity keepRunningModule{};
}

TARVO_TRANSLATION_UNIT(keepRunningModule)

namespace
{

using namespace tarvo;

constinit InitializationEntity keepRunningStart{};

Bool KeepRunning()
{
	const Bool kept = applicationTable.SetApplicationState(1);
	fprintf(stderr, "%s\n", kept ? "keep running" : "cannot keep running");
	return true;
}

void Nothing() {}

const bool registered = [] {
	DefineModule(&keepRunningModule, "net.tarvo.test.keeprunning", &PRIVATE_TARVO_UNIT, 0);
	DefineInitialization(&keepRunningStart, TARVO_UNIT_PATH, &KeepRunning, &Nothing, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
