// The client tables of "tarvo.DimensionInterface#1" and "tarvo.UnitInterface#1"
// (tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"
