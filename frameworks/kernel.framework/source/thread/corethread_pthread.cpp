/*
 * Prepares signal handling, the worker count and four pthread attribute sets, and puts threads to
 * sleep. InitThreadAttributes settles one shared stack size while it fills the sets,
 * GetThreadAttributes hands a set out by priority, and DestroyThreadAttributes undoes both. The
 * signal, processor count and sleep calls go through replaceable function pointers.
 */
#include "thread/corethread_pthread.h"

#include <unistd.h>

#include "tarvo/debugoutput.h"
#include "tarvo/sysctlvalue.h"
#include "thread/corethreadcontext.h"
#include "thread/threadnotifications.h"

namespace tarvo
{

namespace
{

// The processor count as sysctl "hw.ncpu" answers it, preset to 1.
Int32 ReadProcessorCount()
{
	Int32 count = 1;
	SysctlValue32("hw.ncpu", &count);
	return count;
}

} // namespace

namespace internal
{
int (*setSignalAction)(int signal, const struct sigaction* action, struct sigaction* old) = &sigaction;
Int32 (*readProcessorCount)() = &ReadProcessorCount;
int (*sleepMicroseconds)(useconds_t microseconds) = &usleep;
int (*createCoreThread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = &pthread_create;
} // namespace internal

namespace
{

pthread_attr_t attributeSets[4];
Bool attributesMade[4] = {};
Int threadStackSize = MIN_THREAD_STACK_SIZE;

} // namespace

// With a handler installed, SIGINT no longer ends the process, though it can still interrupt a
// blocking system call.
void EmptySignalHandler(int)
{
}

void InstallThreadSignals()
{
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	if (internal::setSignalAction(SIGPIPE, &ignore, nullptr) != 0)
		TARVO_STOP("Stop: sigaction(SIGPIPE) failed.");
	struct sigaction empty = {};
	empty.sa_handler = &EmptySignalHandler;
	sigemptyset(&empty.sa_mask);
	if (internal::setSignalAction(SIGINT, &empty, nullptr) != 0)
		TARVO_STOP("Stop: sigaction(SIGINT) failed.");
}

Int ComputeWorkerCount(Int threadCount)
{
	Int32 processors = internal::readProcessorCount();
	if (processors == -1)
	{
		TARVO_STOP("Stop: sysconf failed, number of cpu cores is unknown");
		processors = 1;
	}
	return threadCount > 0 ? threadCount : processors;
}

Bool InitThreadAttributes()
{
	for (Int i = 0; i < 4; ++i)
	{
		pthread_attr_t& set = attributeSets[i];
		if (pthread_attr_init(&set) != 0)
		{
			DebugOutput(OUTPUT_WARNING, "pthread_attr_init failed", __LINE__, __FILE__);
			return false;
		}
		// Set right after the init, so DestroyThreadAttributes also frees a set whose later steps
		// fail.
		attributesMade[i] = true;
		if (pthread_attr_setdetachstate(&set, PTHREAD_CREATE_DETACHED) != 0)
		{
			DebugOutput(OUTPUT_WARNING, "pthread_attr_setdetachstate failed", __LINE__, __FILE__);
			return false;
		}
		size_t size = 0;
		if (pthread_attr_getstacksize(&set, &size) != 0)
		{
			DebugOutput(OUTPUT_WARNING, "pthread_attr_getstacksize failed", __LINE__, __FILE__);
			size = 0;
		}
		// A default of 8 MiB raises the shared size from 1 MiB to 8 MiB; one of 512 KiB is lifted
		// to 1 MiB instead. An unreadable size counts as 0 and is lifted too.
		if (Int(size) >= threadStackSize)
			threadStackSize = Int(size);
		else if (pthread_attr_setstacksize(&set, size_t(threadStackSize)) != 0)
		{
			DebugOutput(OUTPUT_WARNING, "pthread_attr_setstacksize failed", __LINE__, __FILE__);
			return false;
		}
	}
	return true;
}

void DestroyThreadAttributes()
{
	for (Int i = 0; i < 4; ++i)
		if (attributesMade[i])
		{
			pthread_attr_destroy(&attributeSets[i]);
			attributesMade[i] = false;
		}
	threadStackSize = MIN_THREAD_STACK_SIZE;
}

pthread_attr_t* GetThreadAttributes(THREADPRIORITY priority)
{
	return &attributeSets[PriorityIndex(priority)];
}

Int GetThreadStackSize()
{
	return threadStackSize;
}

void CoreThreadSleep(Float64 seconds)
{
	// The null test comes first because, with neither a main nor a placeholder record set,
	// IsMainCoreThread would compare null with null and answer true.
	if (GetMainThreadContext() && IsMainCoreThread())
		FinishJobState(&GetMainThreadSleepingList(), 1);
	// 0.25 becomes 250000 microseconds; parts below one microsecond are cut off.
	const useconds_t microseconds = seconds < 0 ? 1000 : useconds_t(seconds * 1'000'000.0);
	internal::sleepMicroseconds(microseconds);
}

} // namespace tarvo
