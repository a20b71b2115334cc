// The key interface's unit: its client binding is made by the registration
// units and its implementation is the kernel's; its record keeps the
// framework's unit list whole.
#include "tarvo/cryptframeworkmodule.h"
#include "tarvo/cryptography_key.h"

TARVO_CRYPT_UNIT()
