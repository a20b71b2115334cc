// The thread services: the static interface through which clients start
// thread objects, enqueue, wait for, cancel and observe jobs and ask about
// the calling thread. Registered as "ThreadServicesImpl" of
// "tarvo.ThreadServices#1".
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/interfaceimplementation.h"
#include "thread/jobinterface.h"

namespace tarvo
{

// A job's interface part lies one word after the object's start.
inline JobInterface* JobOf(const JobRecord* record)
{
	return reinterpret_cast<JobInterface*>(reinterpret_cast<char*>(const_cast<JobRecord*>(record)) - sizeof(void*));
}

inline JobRecord* RecordOf(JobInterface* job)
{
	return reinterpret_cast<JobRecord*>(reinterpret_cast<char*>(job) + sizeof(void*));
}

namespace ThreadServicesImpl
{

ErrorMarker StartThread(JobRecord* job, Int priority);
Int Enqueue(JobRecord* job, JobQueueObject* queue);
UInt8 AddJobStateCount(JobRecord* job);
Bool Wait(JobRecord* job, Int32 mode, Float64 timeout);
ErrorMarker GetResult(JobRecord* job, Int32 mode, Float64 timeout);
ErrorMarker ResetJob(JobRecord* job);
void Cancel(JobRecord* job);
ErrorMarker AddFinishedObserver(JobRecord* job, JobRecord* observer, JobQueueObject* queue);
ErrorMarker SetCancellationObserver(JobRecord* job, void* observer);
Bool IsRunning(const JobRecord* job);
Bool IsCancelled(const JobRecord* job);
UInt AddReference(JobRecord* job);
void Release(JobRecord* job);
Bool AddReferenceIfAlive(JobRecord* job);
void* AddWeakReference(JobRecord* job, WeakRefSlot* slot, void* first, void* second);
JobGroupObject* GetJobGroup(const JobRecord* job);
void* GetCurrentJob();
ThreadObject* GetCurrentThread();
Int32 GetCurrentThreadType();
Int GetThreadCount();
UInt GetCurrentThreadData();
Int GetCurrentThreadIndex();
Bool IsCurrentJobCancelled();
JobRecord* CreateJobBarrier(Int allocationWords);
Int EnqueueBarrier(JobRecord* barrier, JobQueueObject* queue);
ErrorMarker AssimilateThread();

} // namespace ThreadServicesImpl

// The implementation record (its type builder gives the interface object's data type).
InterfaceImplementation& GetThreadServicesImplementationRecord();

// The kinds GetCurrentThreadType answers.
enum class THREADTYPE : Int32
{
	MAIN = 0,
	WORKER = 1,
	OWN = 2,
	ALIEN = 3,
	ASSIMILATED = 4,
};

} // namespace tarvo
