// The crash-report entries that a thread records for itself: a stack of
// {pointer, value} pairs that nobody here interprets, kept in the thread's
// record and freed with it.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/blockarray.h"

namespace tarvo
{

struct CrashContext
{
	void* pointer;
	UInt value;
};

static_assert(sizeof(CrashContext) == 16);

using CrashContextList = BlockArray<CrashContext, 256>;

} // namespace tarvo
