// A memory barrier on every running thread of the process, issued by one
// thread: it lets hot paths of other threads go without fences of their own.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Registers the process for the barrier once; false where the kernel lacks it.
Bool EnableProcessBarrier();
// Returns after every thread of the process has passed a full memory barrier.
// Only after EnableProcessBarrier answered true.
void IssueProcessBarrier();

} // namespace tarvo
