// TARVO-Inst with one of the steps between the start and the run loop run
// under an allocator that fails every request, or with a thread start that
// fails: TARVO_TEST_FAULT names the step ("thread", "enqueue", "observer" or
// "start"). Prints "TarvoEnd ran" at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostmain.h"
#include "implementation/objectmodel/kernelstart.h"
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

ErrorMarker FailingStart()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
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
	else if (strcmp(which, "start") == 0)
		internal::hostSteps.startUnitTestThread = &FailingStart;
	const Int code = HostMain(argc, argv);
	TarvoEnd();
	printf("TarvoEnd ran\n");
	return static_cast<int>(code);
}
