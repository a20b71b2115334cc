#include "testmodules.h"

// A unit whose only job is its registration: linking must not drop it.
TARVO_TRANSLATION_UNIT(tarvo::test::libraryModule)
