// The host clock and the initialisation entry of the platform tools.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Seconds per host clock tick; 0 until InitMacTools has run.
extern Float64 hostTimeFactor;

Bool InitMacTools();
void FreeMacTools();

// Monotonic seconds with an arbitrary origin (the System table's host-time slot);
// 0 before InitMacTools.
Float64 GetHostTime();
// The raw monotonic clock in nanosecond ticks, for the thread system.
UInt GetHostTicks();

} // namespace tarvo
