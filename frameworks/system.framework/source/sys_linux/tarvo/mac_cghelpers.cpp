// A unit of the framework without code on this platform: its record keeps the
// framework's unit list the same everywhere.
#include "tarvo/systemframeworkmodule.h"

TARVO_TRANSLATION_UNIT(::tarvo::systemFrameworkModule)
