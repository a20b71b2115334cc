// The client table of "tarvo.PerformanceMonitorInterface#1": an optional
// monitor that a measuring tool may bind; the spin locks tell it when they
// wait, acquire and release, so that lock time can be excluded.
#pragma once

#include "tarvo/interfacebinding.h"

namespace tarvo
{

struct PerformanceMonitorTable
{
	// Slots 0 to 8: the monitor's own measurements, not called by the core.
	MethodSlot _measurementSlots[9];
	void (*LockWaitBegins)(const void* lock);
	void (*LockReleased)(const void* lock);
	void (*LockAcquired)(const void* lock);
	MethodSlot _slot12;
};

static_assert(sizeof(PerformanceMonitorTable) == 13 * 8);

extern PerformanceMonitorTable performanceMonitorTable;

} // namespace tarvo
