// The hash conversions' unit: only declarations, made by the registration
// units; its record keeps the framework's unit list whole.
#include "tarvo/cryptframeworkmodule.h"

TARVO_CRYPT_UNIT()
