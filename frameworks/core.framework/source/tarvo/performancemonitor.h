// The client table of "tarvo.PerformanceMonitorInterface#1": an optional
// monitor that a measuring tool may bind; the spin locks tell it when they
// wait, acquire and release, so that lock time can be excluded.
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/interfacebinding.h"

