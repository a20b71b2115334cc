// The client table of "tarvo.ThreadServices#1": the slot the core's thread
// references call.
#pragma once

#include <cstddef>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

// The job part of a thread object, one word after the object's start.
class JobRecord;
// A thread object: its job record follows its first word.
class ThreadObject;

struct ThreadServicesTable
{
	void* _slots0To11[12];
	// Drops one reference to the thread's job record; the last destroys it.
	void (*Release)(JobRecord* job);
};

static_assert(offsetof(ThreadServicesTable, Release) == sizeof(void*) * 12);

extern ThreadServicesTable threadServicesTable;

} // namespace tarvo
