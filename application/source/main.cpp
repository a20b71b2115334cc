// The host program: its entry HostMain with the thread of the executions, and
// the application component "MyApplicationImpl" of "tarvo.Application#1".
#include "hostmain.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "application.h"
#include "implementation/staticimplementation.h"
#include "hostkernelservices.h"
#include "implementation/host/application_impl.h"
#include "implementation/kernelmodule.h"
#include "sys_linux/applicationloop.h"
#include "sys_linux/folderurls.h"
#include "sys_linux/machineinfo.h"
#include "implementation/host/configdatabase.h"
#include "implementation/objectmodel/execution.h"
#include "observablecalls.h"
#include "runloopshared.h"
#include "systemhooks.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/objectbase.h"
#include "tarvo/system.h"
#include "tarvo/threadservices.h"
#include "thread/jobinterface.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

const char EXECUTABLE_MARKER[] = "THIS IS A TARVO EXECUTABLE (TYPE TARVO-Inst; TARGET OS X)";

Bool CheckExecutableMarker(const char* text)
{
	return strstr(EXECUTABLE_MARKER, text) != nullptr;
}

namespace
{

constexpr Float64 NO_TIME_LIMIT = std::numeric_limits<Float64>::max();
constexpr SourceLocation THREAD_LOCATION{"main", __LINE__, nullptr};
constexpr SourceLocation CLOSURE_LOCATION{"job", 1, nullptr};

// Slots of the error interfaces the exit code reads.
constexpr Int AGGREGATED_GET_COUNT = 2;
constexpr Int AGGREGATED_GET_ERROR = 3;
constexpr Int ERROR_PRIVATE_GET_CODE = 10;

// The class part of the host's job objects: destruction does nothing, the
// block goes back to the system table.
struct HostJobClass
{
	void (*_destruct)(JobInterface* job);
	void (*_deallocate)(JobInterface* job);
};

void DestructNothing(JobInterface* /*job*/) {}

void Deallocate(JobInterface* job)
{
	// MakeJob takes the block from the same system table, so it has to go back there.
	systemMethodTable.Free(job);
}

constexpr HostJobClass HOST_JOB_CLASS{&DestructNothing, &Deallocate};

void* Identity(JobInterface* job)
{
	return job;
}

// The thread of the executions, held by the host until the loop has exited.
std::atomic<JobInterface*> hostThread{nullptr};

// Reference counting, waiting and queueing work on the job's record, not on the job, so both the
// thread and the closure job pass through here.
JobRecord* RecordOf(JobInterface* job)
{
	return GetThreadJobRecord(reinterpret_cast<ThreadObject*>(job));
}

ErrorInterface* RunUnitTestThread(JobInterface* /*job*/, Int /*argument*/)
{
	RunExecutions();
	// Only state 0 ends the loop when the executions are done. In state 1 the loop keeps running
	// until SetApplicationState(2) calls Exit; in state 2 that exit has already been requested.
	if (applicationTable.GetApplicationState() == 0)
		runLoopTable.Exit();
	return nullptr;
}

UInt UnitTestThreadInformation(JobInterface* /*job*/, JOBINFORMATION what)
{
	// The name travels as an address in an integer, which works because a string literal lives as
	// long as the program. Any other question gets 0.
	return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>("UnitTestThread") : 0;
}

constexpr JobOperations UNIT_TEST_THREAD_OPERATIONS{&Identity, &RunUnitTestThread, &UnitTestThreadInformation};

// Runs from the main thread's job queue, so the executions' thread starts once the run loop serves
// that queue and not while HostMain is still setting up. A non-null marker from the start step
// means failure.
ErrorInterface* RunClosureJob(JobInterface* /*job*/, Int /*argument*/)
{
	if (internal::hostSteps.startUnitTestThread())
	{
		TARVO_STOP("Stop");
		// A thread that never started never ends: the exit observer must not wait for it.
		ReleaseHostThreadReference();
	}
	return nullptr;
}

UInt ClosureJobInformation(JobInterface* /*job*/, JOBINFORMATION what)
{
	return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>("ClosureJob") : 0;
}

constexpr JobOperations CLOSURE_JOB_OPERATIONS{&Identity, &RunClosureJob, &ClosureJobInformation};

JobInterface* MakeJob(const JobOperations* operations, const SourceLocation* location)
{
	auto* job = static_cast<JobInterface*>(systemMethodTable.AllocClear(Int(sizeof(JobInterface)), location));
	if (!job)
		return nullptr;
	// The block arrives zeroed, so only the two tables need to be set.
	job->classTable = &HOST_JOB_CLASS;
	job->operations = operations;
	return job;
}

void StoreHostThread(JobInterface* thread)
{
	// The new reference is taken before the old one is dropped, so storing the thread that is
	// already held cannot free it. The exchange hands the previous pointer to one caller only, so
	// it is released once even when two threads clear it together. Passing null just lets go.
	if (thread)
		threadServicesTable.AddReference(RecordOf(thread));
	if (JobInterface* previous = hostThread.exchange(thread, std::memory_order_acq_rel))
		threadServicesTable.Release(RecordOf(previous));
}

// Called when the loop exits: it blocks without a time limit until the executions' thread has
// ended, then drops the host's reference. If that reference is already gone, as after a failed
// thread start, it returns at once. It never reports an error of its own.
ErrorMarker WaitForUnitTestThread(void* /*data*/)
{
	if (JobInterface* thread = hostThread.load(std::memory_order_acquire))
		threadServicesTable.Wait(RecordOf(thread), 0, NO_TIME_LIMIT);
	StoreHostThread(nullptr);
	return nullptr;
}

Bool EnqueueClosureJob()
{
	JobQueueObject* queue = jobQueueInterfaceTable.GetMainThreadQueue();
	// Without the job queues (their start failed) the job would never run.
	if (!queue)
		return false;
	JobInterface* job = MakeJob(&CLOSURE_JOB_OPERATIONS, &CLOSURE_LOCATION);
	if (!job)
		return false;
	JobRecord* record = RecordOf(job);
	// Taken before Enqueue so that the record stays valid here even if the queue finishes with the
	// job early. The two added references match the two releases below, so this function keeps
	// none.
	threadServicesTable.AddReference(record);
	threadServicesTable.Enqueue(record, queue);
	threadServicesTable.AddReference(record);
	threadServicesTable.Release(record);
	threadServicesTable.Release(record);
	return true;
}

Bool AddExitObserver()
{
	ObservableObject* observable = nullptr;
	runLoopTable.ObservableExitLoop(observable);
	// The observer call returns an error marker, so null means success. A missing observable or an
	// unbound call counts as failure.
	const Bool added = observable && observableCalls.addFunctionObserver &&
					   !observableCalls.addFunctionObserver(observable, &WaitForUnitTestThread, nullptr);
	if (observable && observableCalls.releaseObject)
		observableCalls.releaseObject(observable);
	return added;
}

} // namespace

ErrorInterface* FindIllegalStateError(ErrorInterface* aggregated)
{
	using GetCount = Int (*)(void*);
	using GetError = ErrorInterface* const& (*)(void*, Int);
	// The call returns a reference to a pointer, so this null needs static storage to stay valid
	// after the call.
	static ErrorInterface* const none = nullptr;
	const Int count = CallObjectFunction<GetCount, Int>(aggregated, aggregatedErrorInterfaceDeclaration, AGGREGATED_GET_COUNT, 0);
	for (Int index = 0; index < count; ++index)
	{
		ErrorInterface* contained =
			CallObjectFunction<GetError, ErrorInterface* const&>(aggregated, aggregatedErrorInterfaceDeclaration, AGGREGATED_GET_ERROR, none, index);
		// The result is borrowed from the aggregated error: no reference is added, so callers must
		// read it before they release the aggregate.
		if (contained && FindInterfaceBlock(contained, illegalStateErrorInterfaceDeclaration))
			return contained;
	}
	return nullptr;
}

Int GetErrorCode(ErrorInterface* error)
{
	return CallObjectFunction<Int (*)(void*), Int>(error, errorInterfaceDeclaration, ERROR_PRIVATE_GET_CODE, -1);
}

Int ExitCodeFromError(ErrorInterface* error)
{
	if (!error)
		return 0;
	// Unlike TerminateStatusFromError, this gives -1 even for a plain IllegalState error. An
	// aggregate holding another error, then IllegalState errors with codes 7 and 9, gives 7.
	if (!FindInterfaceBlock(error, aggregatedErrorInterfaceDeclaration))
		return -1;
	ErrorInterface* illegalState = FindIllegalStateError(error);
	return illegalState ? GetErrorCode(illegalState) : -1;
}

void ReleaseHostThreadReference()
{
	StoreHostThread(nullptr);
}

namespace
{

JobInterface* MakeUnitTestThread()
{
	return MakeJob(&UNIT_TEST_THREAD_OPERATIONS, &THREAD_LOCATION);
}

ErrorMarker StartUnitTestThread()
{
	// Reads the pointer that HostMain stored, so StoreHostThread must come before the closure job
	// is queued.
	return StartThread(reinterpret_cast<ThreadObject*>(hostThread.load(std::memory_order_acquire)), 0);
}

} // namespace

namespace internal
{
// HostMain and RunClosureJob call through these pointers, so a replacement has to be in place
// before HostMain reaches the step.
HostSteps hostSteps{&MakeUnitTestThread, &EnqueueClosureJob, &AddExitObserver, &StartUnitTestThread};
} // namespace internal

Int HostMain(Int32 argc, char** argv)
{
	// The option word, the kernel services and the folder callback are set before TarvoStart,
	// because the kernel start works through them.
	ConfigurationOptionWord = HOST_CONFIGURATION_OPTIONS;
	kernelServices = GetHostKernelServices();
	BindHostConfigurationServices();
	// Blocked in every thread from here: the main-thread loop reads them through its signalfd.
	platform::SetTerminationSignalsBlocked(true);
	if (!TarvoStart(argc, argv, &InstallSystemHooks))
		return -1;
	const Bool runLoopBound = IsBindingInitialized(runLoopBinding);
	if (!runLoopBound)
		TARVO_STOP("Stop: Please select the correct RunLoop in the config file or command line.");
	JobInterface* thread = internal::hostSteps.makeUnitTestThread();
	if (!thread)
	{
		// The error stays with the thread; the stop below reports the failure.
		static_cast<void>(CreateErrorAtLocation(&THREAD_LOCATION, ERRORKIND::OUT_OF_MEMORY));
		TARVO_STOP("Stop: Could not allocate thread.");
		return -1;
	}
	// From here the host owns a reference, and each later way out of this function has to drop it.
	StoreHostThread(thread);
	// On failure the thread never started: the host's reference goes while
	// the thread services are still there.
	if (!internal::hostSteps.enqueueClosureJob())
	{
		TARVO_STOP("Stop: Could not enqueue job.");
		ReleaseHostThreadReference();
		return -1;
	}
	if (!internal::hostSteps.addExitObserver())
	{
		TARVO_STOP("Stop: Could not add observable.");
		ReleaseHostThreadReference();
		// The loop that frees what the observer's search made never runs.
		FreeRunLoopObjects(true);
		return -1;
	}
	// Blocks until the loop exits. After a normal exit the observer has already cleared the host's
	// thread, so the release that follows finds null.
	const ErrorMarker error = runLoopTable.Run();
	// A loop that could not run never told the exit observer to let go.
	ReleaseHostThreadReference();
	return ExitCodeFromError(error ? *error : nullptr);
}

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.Application#1";
constexpr Int SLOT_COUNT = 8;

Result<UrlObject*>& GetUrl(Result<UrlObject*>& out, Int32 kind)
{
	out = GetFolderUrlByKind(FOLDERKIND(kind));
	return out;
}

Result<UrlObject*>& GetUniqueUrl(Result<UrlObject*>& out, const UrlObject* base, Int /*reserved*/)
{
	out = MakeUniqueUrl(base);
	return out;
}

Result<DataDictionaryRecord*>& GetApplicationMachineInfo(Result<DataDictionaryRecord*>& out)
{
	// The error part is always null, so a caller can tell a missing dictionary only by checking
	// the value.
	out = {nullptr, GetMachineInfo()};
	return out;
}

ErrorMarker GetVersion(Int* build, String*& version)
{
	return ReadBuildNumber(build, version);
}

InterfaceStart StartApplication(InterfaceImplementation* /*implementation*/)
{
	return {InitApplication(), nullptr};
}

void StopApplication(InterfaceImplementation* /*implementation*/)
{
	FreeApplication();
}

constinit StaticImplementation<ApplicationTable, SLOT_COUNT> myApplicationImpl{};
// This initializer runs during static initialization, so the implementation is defined before main
// starts the kernel. The slots are filled first, and applicationMethodHashes has to list its
// hashes in slot order.
const bool registered = [] {
	ApplicationTable& slots = myApplicationImpl._slots;
	slots.GetUrl = &GetUrl;
	slots.GetUniqueUrl = &GetUniqueUrl;
	slots.GetCommandLineArgCount = &GetCommandLineArgCount;
	slots.GetCommandLineArg = &GetCommandLineArg;
	slots.GetMachineInfo = &GetApplicationMachineInfo;
	slots.GetApplicationState = &GetApplicationState;
	slots.SetApplicationState = &SetApplicationState;
	slots.GetVersion = &GetVersion;
	DefineStaticImplementation(myApplicationImpl,
		{INTERFACE_ID, "tarvo.Application", "MyApplicationImpl", 0, nullptr, nullptr, &StartApplication, &StopApplication},
		applicationMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		ClearPendingOpenFiles();
		// Does nothing when HostMain or the exit observer has already let go of the thread; it
		// matters when the process exits by another path.
		ReleaseHostThreadReference();
		ReleaseEntityId(&myApplicationImpl._record);
	}
} releaseAtExit;

} // namespace

const InterfaceImplementation& GetMyApplicationImplRecord()
{
	return myApplicationImpl._record;
}

} // namespace tarvo
