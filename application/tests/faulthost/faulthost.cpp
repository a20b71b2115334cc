// TARVO-Inst with one of the steps between the start and the run loop run
// under an allocator that fails every request, or with a thread start that
// fails: TARVO_TEST_FAULT names the step ("thread", "enqueue", "observer" or
// "start"); "observer-late" (model "debug") refuses the first allocation of
// the observer's addition, after the loop's shared objects were made, and
// "loop" leaves the run loop unable to make its start condition. Prints
// "TarvoEnd ran" at the end. Under "start", SIGUSR1 prints whether the loop
// still runs and then ends it; "exit" ends the process with exit(7) after the
// start, without the kernel's end.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hostmain.h"
#include "runloopshared.h"
#include "implementation/objectmodel/kernelstart.h"
#include "memory/allocationfailure.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

namespace
{

using namespace tarvo;

void* FailAlloc(Int, const SourceLocation*)
{
	return nullptr;
}

// The table's allocations fail while the step runs.
template <typename RESULT>
RESULT WithFailingAllocator(RESULT (*step)())
{
	const SystemMethodTable saved = systemMethodTable;
	systemMethodTable.Alloc = &FailAlloc;
	systemMethodTable.AllocClear = &FailAlloc;
	const RESULT result = step();
	systemMethodTable.Alloc = saved.Alloc;
	systemMethodTable.AllocClear = saved.AllocClear;
	return result;
}

internal::HostSteps realSteps = internal::hostSteps;

JobInterface* FailingThread()
{
	return WithFailingAllocator(realSteps.makeUnitTestThread);
}

Bool FailingEnqueue()
{
	return WithFailingAllocator(realSteps.enqueueClosureJob);
}

Bool FailingObserver()
{
	return WithFailingAllocator(realSteps.addExitObserver);
}

Bool FailingObserverAfterItsObjects()
{
	if (!EnsureRunLoopObjects())
		return false;
	ArmAllocationFailure(1);
	const Bool added = realSteps.addExitObserver();
	DisarmAllocationFailure();
	return added;
}

ConditionVariableObject* NoCondition(const SourceLocation*, Int)
{
	return nullptr;
}

// The observer is added; the loop then cannot make its start condition.
Bool ObserverBeforeAFailingLoop()
{
	const Bool added = realSteps.addExitObserver();
	conditionVariableInterfaceTable.Alloc = &NoCondition;
	return added;
}

ErrorMarker FailingStart()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
}

Bool ExitAfterTheStart()
{
	exit(7);
}

// Blocked on every thread, so only the waiting thread takes the signal.
void EndTheLoopOnSignal()
{
	sigset_t signals;
	sigemptyset(&signals);
	sigaddset(&signals, SIGUSR1);
	pthread_sigmask(SIG_BLOCK, &signals, nullptr);
	std::thread([signals] {
		int taken = 0;
		sigwait(&signals, &taken);
		fprintf(stderr, "loop running=%d\n", int(!IsExitRequested()));
		runLoopTable.Exit();
	}).detach();
}

} // namespace

int main(int argc, char** argv)
{
	const char* fault = getenv("TARVO_TEST_FAULT");
	const char* which = fault ? fault : "";
	if (strcmp(which, "thread") == 0)
		internal::hostSteps.makeUnitTestThread = &FailingThread;
	else if (strcmp(which, "enqueue") == 0)
		internal::hostSteps.enqueueClosureJob = &FailingEnqueue;
	else if (strcmp(which, "observer") == 0)
		internal::hostSteps.addExitObserver = &FailingObserver;
	else if (strcmp(which, "observer-late") == 0)
		internal::hostSteps.addExitObserver = &FailingObserverAfterItsObjects;
	else if (strcmp(which, "loop") == 0)
		internal::hostSteps.addExitObserver = &ObserverBeforeAFailingLoop;
	else if (strcmp(which, "exit") == 0)
		internal::hostSteps.addExitObserver = &ExitAfterTheStart;
	else if (strcmp(which, "start") == 0)
	{
		internal::hostSteps.startUnitTestThread = &FailingStart;
		EndTheLoopOnSignal();
	}
	const Int code = HostMain(argc, argv);
	TarvoEnd();
	printf("TarvoEnd ran\n");
	return static_cast<int>(code);
}
