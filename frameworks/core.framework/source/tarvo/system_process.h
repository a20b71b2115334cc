// Child processes: the process object's operations, the start flags, the
// phases of a waited-for start and the two error kinds of process
// operations. The client table of "tarvo.SystemProcessInterface#1" is in
// tarvo/coreclienttables.h.
#pragma once

#include <type_traits>
#include <utility>

#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/delegatebase.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

struct ObjectDeclaration;
class ObservableObject;

enum class SYSTEMPROCESSFLAGS : UInt32
{
	NONE = 0,
	// Standard output and error go to a new file in the temporary folder.
	LOGFILE = 2,
	// The log file stays when the process object goes.
	KEEPLOGFILE = 4,
	// The command runs through sudo after a password prompt.
	ELEVATED = 8,
};

// The phase handed to the callback of StartProcessAndWait.
enum class PROCESSSTATE : Int32
{
	STARTED = 0,
	RUNNING = 1,
	FINISHED = 2,
	KILLED = 3,
};

// The callback of StartProcessAndWait as it is called; the table's slot
// takes it cast to its generic function-pointer type.
using ProcessStateCallback = void (*)(void* process, PROCESSSTATE phase, UInt callbackData, const UrlObject* logFile);

// The callback of GetRunningProcesses: called once per process with an
// attached process object (borrowed; a callee that keeps it adds a
// reference). An error ends the walk. The invoker sits in the first payload
// word, so the delegate can be passed as DelegateBase.
struct ProcessVisitDelegate : DelegateBase
{
	using Invoke = ErrorMarker (*)(const DelegateBase* self, void* process);

	// F: ErrorMarker(void* process).
	template <typename F>
	static ProcessVisitDelegate Make(F&& callable)
	{
		ProcessVisitDelegate delegate;
		delegate.EmplaceCallable(std::forward<F>(callable));
		delegate._payload[0] = reinterpret_cast<void*>(&CallStored<std::decay_t<F>>);
		return delegate;
	}

	// Nothing is called for a delegate without a callable.
	static ErrorMarker Call(const DelegateBase& delegate, void* process)
	{
		return delegate._payload[0] ? reinterpret_cast<Invoke>(delegate._payload[0])(&delegate, process) : nullptr;
	}

private:
	template <typename Callable>
	static ErrorMarker CallStored(const DelegateBase* self, void* process)
	{
		return const_cast<DelegateBase*>(self)->GetCallable<Callable>()(process);
	}
};

// "tarvo.SystemProcessObjectInterface#1": one process of the system, a child
// the host starts or a running process it looks at.
class SystemProcessObject
{
public:
	enum METHOD : Int
	{
		START_PROCESS = 0,
		KILL_PROCESS = 1,
		GET_EXIT_CODE = 2,
		IS_RUNNING = 3,
		GET_PROCESS_ID = 4,
		GET_PROCESS_HANDLE = 5,
		GET_PROCESS_URL = 6,
		GET_LOG_FILE = 7,
		GET_USER_DATA = 8,
		GET_LOADED_DLLS = 9,
		OBSERVABLE_PROCESS_FINISHED = 10,
	};

	using ErrorMethod = ErrorMarker (*)(void* self);
	using IntMethod = Int (*)(void* self);
	using BoolMethod = Bool (*)(void* self);
	using UrlMethod = UrlObject* (*)(void* self);
	using UserDataMethod = UInt (*)(void* self);
	using ObservableMethod = ObservableObject* (*)(void* self);

	SystemProcessObject() = delete;
	SystemProcessObject(const SystemProcessObject&) = delete;
	SystemProcessObject& operator=(const SystemProcessObject&) = delete;

	[[nodiscard]] ErrorMarker StartProcess() { return CallError(START_PROCESS); }
	// Stops and kills the process and all its descendants, the deepest first.
	[[nodiscard]] ErrorMarker KillProcess() { return CallError(KILL_PROCESS); }
	// The exit status, or the number of the signal that ended it; -1 until seen.
	Int GetExitCode() { return CallInt(GET_EXIT_CODE); }
	Bool IsRunning() { return CallObjectFunction<BoolMethod, Bool>(this, systemProcessObjectInterfaceDeclaration, IS_RUNNING, false); }
	// 0 until started or attached.
	Int GetProcessId() { return CallInt(GET_PROCESS_ID); }
	Int GetProcessHandle() { return CallInt(GET_PROCESS_HANDLE); }
	// New references; null for none.
	UrlObject* GetProcessUrl() { return CallUrl(GET_PROCESS_URL); }
	UrlObject* GetLogFile() { return CallUrl(GET_LOG_FILE); }
	UInt GetUserData() { return CallObjectFunction<UserDataMethod, UInt>(this, systemProcessObjectInterfaceDeclaration, GET_USER_DATA, 0); }
	[[nodiscard]] ErrorMarker GetLoadedDlls() { return CallError(GET_LOADED_DLLS); }
	// A new reference to the finish observable "ObservableProcessFinished",
	// notified with the process on the watch thread.
	ObservableObject* ObservableProcessFinished()
	{
		return CallObjectFunction<ObservableMethod, ObservableObject*>(this, systemProcessObjectInterfaceDeclaration, OBSERVABLE_PROCESS_FINISHED,
			nullptr);
	}

private:
	ErrorMarker CallError(METHOD method)
	{
		return CallObjectFunction<ErrorMethod, ErrorMarker>(this, systemProcessObjectInterfaceDeclaration, method, PrivateGetNullReturnError(0));
	}
	Int CallInt(METHOD method) { return CallObjectFunction<IntMethod, Int>(this, systemProcessObjectInterfaceDeclaration, method, -1); }
	UrlObject* CallUrl(METHOD method) { return CallObjectFunction<UrlMethod, UrlObject*>(this, systemProcessObjectInterfaceDeclaration, method, nullptr); }
};

// "tarvo.SystemProcessOperationErrorObject": a failed process operation.
extern ObjectDeclaration& systemProcessOperationErrorClass;
// "tarvo.SystemProcessKilledErrorObject": a waited-for process ended by a signal.
extern ObjectDeclaration& systemProcessKilledErrorClass;

} // namespace tarvo
