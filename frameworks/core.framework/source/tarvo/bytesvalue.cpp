// The byte-count value unit of the core; so far its static initialiser only
// registers the unit.
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)
