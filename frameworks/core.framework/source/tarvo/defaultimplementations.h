// The two core interfaces that work without an implementation: when their
// binding cannot be resolved, these fill every slot of the client table.
#pragma once

namespace tarvo
{

// "tarvo.PerformanceMonitorInterface#1": every slot does nothing; slot 5 returns 0.
void FillPerformanceMonitorDefaults(void* clientTable);
// "tarvo.AskPasswordMethod#1": slot 0 does nothing; slot 1 returns the address
// of a static null reference.
void FillAskPasswordDefaults(void* clientTable);

} // namespace tarvo
