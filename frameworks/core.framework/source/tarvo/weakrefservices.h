// The client table of "tarvo.WeakRefServices#1" and the core's weak-reference
// slot operations, which forward to it.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

namespace WeakRefServices
{

[[nodiscard]] Bool Set(WeakRefSlot* slot, const void* target);
void Reset(WeakRefSlot* slot);
// The destination is a fresh slot: its word is cleared, not detached.
void Move(WeakRefSlot* destination, WeakRefSlot* source);
[[nodiscard]] Bool Copy(WeakRefSlot* destination, const WeakRefSlot* source);

} // namespace WeakRefServices

// Points the slot at a new target (or at nothing): detach, clear, set.
void AssignWeakTarget(WeakRefSlot* slot, const void* target);

struct WeakRef
{
	// A new strong reference to the slot's target (the caller releases it), or
	// null when the slot is empty or the target is dying: under the lock bit of
	// the entry's first word a reference is added only while the target's count
	// has not reached zero.
	static void* Get(const WeakRefSlot* slot);
};

} // namespace tarvo
