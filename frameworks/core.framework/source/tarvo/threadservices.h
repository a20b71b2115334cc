// The core's side of thread objects; the client table of
// "tarvo.ThreadServices#1" is in tarvo/coreclienttables.h.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

struct ObjectDeclaration;

// The job part of a thread object, one word after the object's start.
class JobRecord;
// A thread object: its job record follows its first word.
class ThreadObject;

// A thread object's job record: the word after the object's first.
inline JobRecord* GetThreadJobRecord(ThreadObject* thread)
{
	return reinterpret_cast<JobRecord*>(reinterpret_cast<char*>(thread) + sizeof(void*));
}

// "tarvo.JobErrorObject": the errors of the job system's rules.
extern ObjectDeclaration& jobErrorClass;

// Starts the thread; a null thread gives a null-pointer error.
[[nodiscard]] ErrorMarker StartThread(ThreadObject* thread, Int16 mode);

} // namespace tarvo
