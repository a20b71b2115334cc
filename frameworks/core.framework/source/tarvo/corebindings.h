// The binding records of the core's static interfaces that the core itself
// calls; the registration units define and register them (the client tables
// and every other binding are declared in tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/interfacebinding.h"
