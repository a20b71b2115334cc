// The client table of "tarvo.TimerInterface#1" (tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"
