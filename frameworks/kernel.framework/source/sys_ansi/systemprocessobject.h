// The component behind "tarvo.SystemProcessObjectClass" and what the start,
// the watch and the process list share of it.
#pragma once

#include <atomic>

#include "tarvo/basearray.h"
#include "implementation/io/url_impl.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/system_process.h"

namespace tarvo
{

class ObservableObject;
class UrlObject;

struct SystemProcessComponent
{
	void* _self;
	// Null when it could not be made.
	ObservableObject* _observable;
	Int32 _pid;
	UrlObject* _executable;
	UrlObject* _logFile;
	Int32 _flags;
	UInt _userData;
	Bool _attached;
	// A created object starts once: a second child would lose the first.
	Bool _started;
	// The child's argument vector as NUL-terminated UTF-8 texts (FreePlatformText).
	BaseArray<char*> _arguments;
	// Written by the watch thread, read by anyone.
	std::atomic<Int> _exitCode;
	std::atomic<Int> _signal;
	// Set once the watch has seen the end: the id may be in use again.
	std::atomic<Bool> _ended;
	Int32 _stdinHandles[2];
	Int32 _stdoutHandles[2];
	Int32 _stderrHandles[2];
};

extern ComponentDefinition systemProcessComponent;

// The component of a process object; null for null or another object.
SystemProcessComponent* ProcessOf(const void* object);

// A new object of the class, watched once an observer connects to its finish
// observable; one reference for the caller.
Result<void*> CreateProcessObject();

// An attached object for a running process: not started by the host.
Result<void*> CreateAttachedProcess(Int32 pid);

// False before the start and once the process has ended.
Bool IsProcessAlive(const SystemProcessComponent* self);

// A "tarvo.SystemProcessOperationErrorObject" error, with the errno error of
// code as cause unless code is 0; handed to the thread.
ErrorMarker ProcessOperationError(const SourceLocation* location, const char* message, int code = 0);

// Puts a started or attached process under watch (nothing for id 0).
ErrorMarker WatchProcess(void* process);
// Empties the watch list without notifying and waits for the watch thread.
void StopProcessWatch();

// The starts of a created object, the path its executable as UTF-8.
ErrorMarker StartPlain(SystemProcessComponent* self, const char* path);
ErrorMarker StartElevated(SystemProcessComponent* self, const char* path);

// Slots of "tarvo.SystemProcessInterface#1" and the process object's kill.
Result<void*> StartProcessAndWait(const UrlObject* executable, ArrayAdapter* arguments, UInt32 flags, void (*callback)(void*, void*),
	UInt callbackData);
Result<Bool> WaitForProcess(void* process, Float64 timeout);
ErrorMarker GetRunningProcesses(const DelegateBase& callback);
Int GetCurrentProcessId();
Result<void*> GetProcessById(Int32 pid);
ErrorMarker KillProcess(void* data);

} // namespace tarvo
