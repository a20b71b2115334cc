// The client table of "tarvo.CustomAllocatorInterface#1" (tarvo/coreclienttables.h):
// private slot allocators whose blocks all go when the allocator is destroyed.
#pragma once

#include "tarvo/coreclienttables.h"
