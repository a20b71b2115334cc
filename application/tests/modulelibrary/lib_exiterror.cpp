// A module library whose initialisation adds an exit observer to the run
// loop; the observer returns an OutOfMemory error.
#include <cstdio>

#include "exitobserver.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/errorlocation.h"
#include "tarvo/entity.h"

namespace
{
constinit tarvo::ModuleEntity exitErrorModule{};
}

TARVO_TRANSLATION_UNIT(exitErrorModule)

namespace
{

using namespace tarvo;

constinit InitializationEntity exitErrorStart{};
constexpr SourceLocation OBSERVER_LOCATION{"lib_exiterror", 1, nullptr};

ErrorMarker ReturnError(void* /*data*/)
{
	fprintf(stderr, "exit observer\n");
	return CreateErrorAtLocation(&OBSERVER_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

Bool AddErrorObserver()
{
	const Bool added = AddExitObserver(&ReturnError);
	fprintf(stderr, "%s\n", added ? "exit observer added" : "no exit observer");
	return true;
}

void Nothing() {}

const bool registered = [] {
	DefineModule(&exitErrorModule, "net.tarvo.test.exiterror", &PRIVATE_TARVO_UNIT, 0);
	DefineInitialization(&exitErrorStart, TARVO_UNIT_PATH, &AddErrorObserver, &Nothing, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
