// The client table of "tarvo.IoMemoryInterface#1" (tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"
