/*
 * Defines systemMethodTable, constant-initialised so that no start-up constructor overwrites
 * filled slots.
 */
#include "tarvo/system.h"

namespace tarvo
{

constinit SystemMethodTable systemMethodTable{};

} // namespace tarvo
