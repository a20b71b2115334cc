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
	// Starts the thread on an OS thread of its own; a started thread is refused.
	ErrorMarker (*StartThread)(JobRecord* job, Int mode);
	void* _slots1To11[11];
	// Drops one reference to the thread's job record; the last destroys it.
	void (*Release)(JobRecord* job);
};

static_assert(offsetof(ThreadServicesTable, Release) == sizeof(void*) * 12);

extern ThreadServicesTable threadServicesTable;

// A thread object's job record: the word after the object's first.
inline JobRecord* GetThreadJobRecord(ThreadObject* thread)
{
	return reinterpret_cast<JobRecord*>(reinterpret_cast<char*>(thread) + sizeof(void*));
}

// Starts the thread; a null thread gives a null-pointer error.
ErrorMarker StartThread(ThreadObject* thread, Int16 mode);

} // namespace tarvo
