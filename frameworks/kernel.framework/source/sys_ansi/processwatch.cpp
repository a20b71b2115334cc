// The watch of running processes: one "WatchProcessThread" for all of them,
// made when the first is put under watch and ended when the list empties.
// It reaps ended children, records how they ended and notifies each
// process's finish observable. Beside it the two waits.
#include <cerrno>
#include <cfloat>
#include <csignal>
#include <new>
#include <sys/wait.h>
#include <utility>

#include "implementation/errors/kernelerrors.h"
#include "implementation/io/urlsupport.h"
#include "implementation/objectmodel/atformat.h"
#include "sys_ansi/systemprocessobject.h"
#include "tarvo/conditionvariable.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/observable.h"
#include "tarvo/parametrictype.h"
#include "tarvo/spinlock.h"
#include "tarvo/threadservices.h"
#include "tarvo/timevalue.h"
#include "thread/corejobstate.h"
#include "thread/jobinterface.h"

namespace tarvo
{

namespace
{

constexpr Float64 WATCH_INTERVAL = 0.1;

// The watch thread: a job object run on a thread of its own.
struct WatchJob
{
	JobInterface _job;
};

JobRecord* RecordOf(WatchJob* job)
{
	return reinterpret_cast<JobRecord*>(&job->_job.operations);
}

// Guards the list and the thread reference; never held while waitpid, kill
// or a notification runs.
Spinlock watchLock;
// Strong references, in the order they came, without duplicates.
BaseArray<void*> watchList;
// One reference while the list is not empty.
WatchJob* watchThread = nullptr;

void Notify(void* process)
{
	SystemProcessComponent* self = ProcessOf(process);
	if (!self || !self->_observable)
		return;
	const DataType* interfaceType = systemProcessObjectInterfaceDeclaration._interfaceType;
	const ConstDataPtr argument{interfaceType ? GetStrongReferenceType(interfaceType) : nullptr, &process};
	DataResult result;
	self->_observable->Notify(result, {&argument, 1});
}

// Takes the process off the list and notifies it, once per time it was
// listed; false once the list is empty, which cancels the thread (the
// caller, which then ends).
Bool UnwatchProcess(void* process)
{
	watchLock.Lock();
	void* removed = nullptr;
	for (Int i = 0; i < watchList.GetCount(); ++i)
		if (watchList[i] == process)
		{
			removed = process;
			static_cast<void>(watchList.Erase(i));
			break;
		}
	const Bool more = watchList.GetCount() > 0;
	WatchJob* ending = more ? nullptr : std::exchange(watchThread, nullptr);
	if (ending)
		threadServicesTable.Cancel(RecordOf(ending));
	watchLock.Unlock();
	if (ending)
		threadServicesTable.Release(RecordOf(ending));
	// A process the shut-down took off the list meanwhile is not notified.
	if (removed)
	{
		Notify(process);
		ReleaseObjectRef(removed);
	}
	return more;
}

// Decodes what waitpid gave and stores it unless the object is gone.
void RecordStatus(SystemProcessComponent* self, int status)
{
	char number[24];
	if (WIFEXITED(status))
	{
		snprintf(number, sizeof(number), "%d", WEXITSTATUS(status));
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "exited, status=@", {number});
		self->_exitCode.store(WEXITSTATUS(status));
	}
	else if (WIFSIGNALED(status))
	{
		snprintf(number, sizeof(number), "%d", WTERMSIG(status));
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "killed by signal @", {number});
		self->_signal.store(WTERMSIG(status));
		self->_exitCode.store(WTERMSIG(status));
	}
	self->_ended.store(true);
}

// One pass; false when the list became empty.
Bool WatchPass()
{
	BaseArray<void*> watched;
	watchLock.Lock();
	Bool collected = true;
	// Only processes with an id are ever listed.
	for (Int i = 0; i < watchList.GetCount() && collected; ++i)
	{
		collected = watched.Append(watchList[i]) != nullptr;
		if (collected)
			AddReference(watchList[i]);
	}
	watchLock.Unlock();
	Bool more = true;
	for (Int i = 0; i < watched.GetCount(); ++i)
	{
		void* process = watched[i];
		SystemProcessComponent* self = ProcessOf(process);
		if (more && collected)
		{
			int status = 0;
			// A reaped child is gone at once: its id may already be another's.
			Bool gone = !self->_ended.load() && waitpid(self->_pid, &status, WNOHANG) == self->_pid;
			if (gone)
				RecordStatus(self, status);
			else if (!IsProcessAlive(self))
			{
				gone = true;
				self->_ended.store(true);
			}
			if (gone)
				more = UnwatchProcess(process);
		}
		ReleaseObjectRef(process);
	}
	return more;
}

ErrorInterface* RunWatch(JobInterface* job, Int)
{
	JobRecord* self = reinterpret_cast<JobRecord*>(&job->operations);
	while (true)
	{
		// Ends early when the thread is cancelled.
		if (threadServicesTable.Wait(self, WAITMODE_CANCELLABLE, WATCH_INTERVAL) || threadServicesTable.IsCancelled(self))
			break;
		if (!WatchPass())
			break;
	}
	return nullptr;
}

void* DestroyWatch(JobInterface* job)
{
	return job;
}

constexpr const char WATCH_THREAD_NAME[] = "WatchProcessThread";

UInt WatchInformation(JobInterface*, JOBINFORMATION what)
{
	return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>(WATCH_THREAD_NAME) : 0;
}

constexpr JobOperations watchOperations{&DestroyWatch, &RunWatch, &WatchInformation};

// Under the watch lock.
ErrorMarker StartWatchThread()
{
	void* memory = systemMethodTable.Alloc(Int(sizeof(WatchJob)), TARVO_SOURCE_LOCATION);
	if (!memory)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	auto* job = new (memory) WatchJob{{nullptr, &watchOperations, {nullptr}}};
	AddReference(job);
	if (watchThread)
		threadServicesTable.Release(RecordOf(watchThread));
	watchThread = job;
	ErrorMarker error = threadServicesTable.StartThread(RecordOf(job), 0);
	// A thread that never ran must not count as the watch: the next watch starts one.
	if (error)
		threadServicesTable.Release(RecordOf(std::exchange(watchThread, nullptr)));
	return error;
}

// The condition variable of one waiting start, shared with the observer that
// sets it: whichever lets go last frees it.
struct SharedCondition
{
	std::atomic<Int> _references;
	ConditionVariableObject* _condition;
};

SharedCondition* NewSharedCondition()
{
	ConditionVariableObject* condition = conditionVariableInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, 0);
	if (!condition)
		return nullptr;
	void* memory = systemMethodTable.Alloc(Int(sizeof(SharedCondition)), TARVO_SOURCE_LOCATION);
	if (!memory)
	{
		conditionVariableInterfaceTable.Free(condition);
		return nullptr;
	}
	return new (memory) SharedCondition{{1}, condition};
}

void ReleaseSharedCondition(SharedCondition* shared)
{
	if (shared->_references.fetch_sub(1) != 1)
		return;
	conditionVariableInterfaceTable.Free(shared->_condition);
	shared->~SharedCondition();
	systemMethodTable.Free(shared);
}

// The observer's callable: one reference to the shared condition.
class ConditionSetter
{
public:
	explicit ConditionSetter(SharedCondition* shared) : _shared(shared) { _shared->_references.fetch_add(1); }
	ConditionSetter(const ConditionSetter& other) : ConditionSetter(other._shared) {}
	ConditionSetter& operator=(const ConditionSetter&) = delete;
	~ConditionSetter() { ReleaseSharedCondition(_shared); }
	void Set() const { conditionVariableInterfaceTable.Set(_shared->_condition); }

private:
	SharedCondition* _shared;
};

void SetCondition(DataResult&, DelegateBase& callable, const NotifyArguments&)
{
	callable.GetCallable<ConditionSetter>().Set();
}

// Observes the process's end with a setter of the shared condition.
ErrorMarker ObserveFinish(void* process, SharedCondition* shared)
{
	Result<void*> function{nullptr, nullptr};
	CreateFunctionBase(function);
	if (function._error)
		return function._error;
	auto* setter = static_cast<FunctionBaseObject*>(function._value);
	DelegateBase callable;
	callable.EmplaceCallable(ConditionSetter(shared));
	ErrorMarker error = setter->Init(&SetCondition, callable);
	if (!error)
	{
		ObservableObject* finished = ProcessOf(process)->_observable;
		error = finished ? finished->AddObserver(nullptr, setter) : PrivateGetNullReturnError(0);
	}
	ReleaseObjectRef(setter);
	return error;
}

void CallBack(ProcessStateCallback callback, void* process, PROCESSSTATE phase, UInt data)
{
	if (callback)
		callback(process, phase, data, ProcessOf(process)->_logFile);
}

Float64 Now()
{
	return systemMethodTable.GetHostTime();
}

} // namespace

ErrorMarker WatchProcess(void* process)
{
	SystemProcessComponent* self = ProcessOf(process);
	if (!self || self->_pid == 0)
		return nullptr;
	ErrorMarker error = nullptr;
	void* unlisted = nullptr;
	watchLock.Lock();
	const Bool wasEmpty = watchList.GetCount() == 0;
	Bool listed = false;
	for (Int i = 0; i < watchList.GetCount() && !listed; ++i)
		listed = watchList[i] == process;
	if (!listed)
	{
		if (watchList.Append(process))
			AddReference(process);
		else
			error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	if (!error && wasEmpty)
	{
		error = StartWatchThread();
		// Without a thread nobody takes the process off the list again.
		if (error && !listed && watchList.Erase(watchList.GetCount() - 1))
			unlisted = process;
	}
	else if (!error && !watchThread)
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	watchLock.Unlock();
	// Released outside the lock: the last reference may end the object.
	if (unlisted)
		ReleaseObjectRef(unlisted);
	return error;
}

void StopProcessWatch()
{
	BaseArray<void*> dropped;
	watchLock.Lock();
	dropped = std::move(watchList);
	WatchJob* thread = std::exchange(watchThread, nullptr);
	if (thread)
		threadServicesTable.Cancel(RecordOf(thread));
	watchLock.Unlock();
	for (Int i = 0; i < dropped.GetCount(); ++i)
		ReleaseObjectRef(dropped[i]);
	if (thread)
	{
		threadServicesTable.Wait(RecordOf(thread), 0, DBL_MAX);
		threadServicesTable.Release(RecordOf(thread));
	}
}

Result<void*> StartProcessAndWait(const UrlObject* executable, ArrayAdapter* arguments, UInt32 flags, void (*genericCallback)(void*, void*),
	UInt callbackData)
{
	// The slot's generic pointer type stands for ProcessStateCallback.
	auto callback = reinterpret_cast<ProcessStateCallback>(reinterpret_cast<void (*)()>(genericCallback));
	const Result<void*> created =
		systemProcessInterfaceTable.CreateProcess(executable, arguments, flags, callbackData, nullptr, nullptr, nullptr);
	if (created._error)
		return created;
	void* process = created._value;
	SharedCondition* shared = NewSharedCondition();
	ErrorMarker error = shared ? ObserveFinish(process, shared) : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	if (!error)
		error = CallObjectFunction<SystemProcessObject::ErrorMethod, ErrorMarker>(process, systemProcessObjectInterfaceDeclaration,
			SystemProcessObject::START_PROCESS, PrivateGetNullReturnError(0));
	if (error)
	{
		if (shared)
			ReleaseSharedCondition(shared);
		ReleaseObjectRef(process);
		return {error, nullptr};
	}
	CallBack(callback, process, PROCESSSTATE::STARTED, callbackData);
	while (true)
	{
		CallBack(callback, process, PROCESSSTATE::RUNNING, callbackData);
		if (threadServicesTable.IsCurrentJobCancelled())
			break;
		const Float64 interval = WATCH_INTERVAL;
		if (conditionVariableInterfaceTable.Wait(shared->_condition, &interval, WAITMODE_CANCELLABLE))
			break;
	}
	ReleaseSharedCondition(shared);
	const Int signal = ProcessOf(process)->_signal.load();
	CallBack(callback, process, signal == -1 ? PROCESSSTATE::FINISHED : PROCESSSTATE::KILLED, callbackData);
	if (signal == -1)
		return {nullptr, process};
	ReleaseObjectRef(process);
	char number[24];
	snprintf(number, sizeof(number), "%lld", static_cast<long long>(signal));
	String* message = TextBuilder().Add("Process killed by signal: ").Add(number).Take();
	ErrorInterface* killed = nullptr;
	internal::CreateErrorWithFields(killed, systemProcessKilledErrorClass, internal::SetLocationField(TARVO_SOURCE_LOCATION),
		internal::SetMessageField(message));
	if (message)
		ReleaseStringRef(message);
	return {killed ? HandOverErrorMove(&killed) : PrivateGetNullReturnError(0), nullptr};
}

Result<Bool> WaitForProcess(void* process, Float64 timeout)
{
	SystemProcessComponent* self = ProcessOf(process);
	if (!self)
		return {IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr), false};
	if (self->_pid == 0)
		return {ProcessOperationError(TARVO_SOURCE_LOCATION, "Process does not have a pid."), false};
	if (timeout < 0)
		return {nullptr, true};
	// Without a time-out the polls still rest a little between them.
	const Float64 pause = timeout == 0 ? 0.001 : (timeout < 0.01 ? timeout : 0.01);
	ConditionVariableObject* sleeper = conditionVariableInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, 0);
	if (!sleeper)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), false};
	const Float64 start = Now();
	Result<Bool> result{nullptr, true};
	while (true)
	{
		if (self->_ended.load() || kill(self->_pid, 0) != 0)
		{
			const int code = self->_ended.load() ? ESRCH : errno;
			if (code == ESRCH)
			{
				result = {nullptr, false};
				break;
			}
			if (code != EPERM)
			{
				result = {ProcessOperationError(TARVO_SOURCE_LOCATION, "Waiting failed.", code), false};
				break;
			}
		}
		conditionVariableInterfaceTable.Wait(sleeper, &pause, 0);
		if (timeout != 0 && Now() - start > timeout)
			break;
	}
	conditionVariableInterfaceTable.Free(sleeper);
	return result;
}

} // namespace tarvo
