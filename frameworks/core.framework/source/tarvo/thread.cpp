// The thread unit of the core. Its time limits are constant expressions of
// the time-value header, so its static initialiser only registers the unit.
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)
