// Thread priorities as nice values: LOWEST +10, LOW +5, DEFAULT 0, HIGH -5,
// applied by each thread to itself. Used only where the process may lower a
// nice value again (RLIMIT_NICE or CAP_SYS_NICE), since pooled threads change
// priority; elsewhere the mapping does nothing.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

Int NiceValueFor(Int16 priority);
// Checked once at start.
Bool DetectNiceValuesPermitted();
Bool AreNiceValuesPermitted();
void SetNiceValuesPermitted(Bool permitted);
// Sets the calling thread's nice value for the priority; false when not permitted or refused.
Bool ApplyNiceValue(Int16 priority);

} // namespace tarvo
