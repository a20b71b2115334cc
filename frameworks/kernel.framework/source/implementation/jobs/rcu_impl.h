// Read-copy-update: calls deferred until the threads of the job system have
// passed a later epoch. Registered as "RCUImpl" of "tarvo.RCU#1".
#pragma once

#include "tarvo/apibase.h"

namespace tarvo::RCUImpl
{

// Appends {epoch, function, data} to the calling thread's list, or to the
// shared list on a thread outside the thread-context list.
void DeferCall(void (*function)(void* data), void* data);

} // namespace tarvo::RCUImpl
