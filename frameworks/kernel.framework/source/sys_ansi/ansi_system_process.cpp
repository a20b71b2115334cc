// Process objects ("tarvo.SystemProcessObjectClass") and SystemProcessImpl,
// the implementation of "tarvo.SystemProcessInterface#1": creating a child's
// object, starting it and the accessors. The watch, the waits and the
// process list are in their own files beside this one.
#include <cerrno>
#include <csignal>
#include <iterator>
#include <new>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlio.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/observables/observable_impl.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "sys_ansi/systemprocessobject.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/classdefinition.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/iostream_pipe.h"
#include "tarvo/mac_strings.h"
#include "tarvo/mac_url.h"
#include "tarvo/observable.h"
#include "tarvo/observerobject.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

// Makes process objects, starts them and registers their class and service. CreateProcess and
// CreateAttachedProcess both begin with CreateProcessObject, which also hooks OnObserverConnect to
// the new object. The first then stores path, arguments, flags and pipe handles; the second stores
// only a process id and the attached mark. StartProcess later reads the stored fields and passes
// them to StartPlain or StartElevated, which record the child's id and begin the watch. All of
// them share the SystemProcessComponent inside the object. The registration at load must have run
// before an object can be made.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* CLASS_ID = "tarvo.SystemProcessObjectClass";
// Used twice: InitProcess gives the observable this id and OnObserverConnect compares against it.
// If the two differed, connecting an observer would no longer start the watch.
constexpr const char* FINISHED_ID = "ObservableProcessFinished";

// For the method table and the life cycle functions, which are handed the component's data itself.
// A whole object has to go through ProcessOf instead.
SystemProcessComponent* ComponentOf(void* data)
{
	return static_cast<SystemProcessComponent*>(data);
}

ErrorMarker OutOfMemory(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY);
}

// The array holds plain pointers and owns the texts behind them, so each text is freed before the
// array's own memory.
void FreeArguments(BaseArray<char*>& arguments)
{
	for (Int i = 0; i < arguments.GetCount(); ++i)
		FreePlatformText(arguments[i]);
	arguments.Free();
}

void ConstructProcess(void* data)
{
	// The handle pairs start at -1, which the plain start takes as "leave this standard descriptor
	// alone".
	SystemProcessComponent* self = new (data) SystemProcessComponent{nullptr, nullptr, 0, nullptr, nullptr, 0, 0, false, false, {}, {-1}, {-1},
		{false}, {-1, -1}, {-1, -1}, {-1, -1}};
	// A missing observable makes the initialisation fail.
	self->_observable = NewRunAllObservable();
}

ErrorMarker InitProcess(void* data)
{
	SystemProcessComponent* self = ComponentOf(data);
	return InitOwnedObservable(self->_observable, static_cast<ObserverObject*>(self->_self), FINISHED_ID);
}

void FreeProcess(void* data)
{
	EmptyOwnObservable(ComponentOf(data)->_observable);
}

// The process itself is left alone; only the log file goes, unless kept.
void DestructProcess(void* data)
{
	SystemProcessComponent* self = ComponentOf(data);
	if (self->_logFile && !(UInt32(self->_flags) & UInt32(SYSTEMPROCESSFLAGS::KEEPLOGFILE)) && UrlIoDetect(self->_logFile) == IODETECT::FILE)
	{
		// This extra reference is for the local Url. The component's own one is still needed
		// below, where the loop releases it.
		AddReference(self->_logFile);
		const Url logFile(self->_logFile);
		// A failed delete is only logged: destruction has no way to return an error and must still
		// release everything else.
		if (ErrorMarker error = logFile.IoDelete(true, false))
			OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "SystemProcess: Error deleting logfile @.\n@",
				{UrlText(self->_logFile).Get(), ErrorText(error)._text});
	}
	FreeArguments(self->_arguments);
	for (UrlObject** url : {&self->_logFile, &self->_executable})
		if (UrlObject* held = std::exchange(*url, nullptr))
			ReleaseUrlRef(held);
	if (ObservableObject* observable = std::exchange(self->_observable, nullptr))
		ReleaseObjectRef(observable);
	// The object was built by placement new in memory handed in by the caller, so only the
	// destructor runs here and the memory is not freed.
	self->~SystemProcessComponent();
}

// Accessors ---------------------------------------------------------------------------

ErrorMarker StartProcess(void* data);

Int GetExitCode(void* data)
{
	return ComponentOf(data)->_exitCode.load();
}

Bool IsRunning(void* data)
{
	return IsProcessAlive(ComponentOf(data));
}

Int GetProcessId(void* data)
{
	// Set once a child has been spawned or when the object is attached; IsProcessAlive treats zero
	// and below as no process.
	return ComponentOf(data)->_pid;
}

// Adds a reference for the caller, who has to release it; null passes through as null.
UrlObject* NewReference(UrlObject* url)
{
	if (url)
		AddReference(url);
	return url;
}

UrlObject* GetProcessUrl(void* data)
{
	return NewReference(ComponentOf(data)->_executable);
}

UrlObject* GetLogFile(void* data)
{
	return NewReference(ComponentOf(data)->_logFile);
}

UInt GetUserData(void* data)
{
	return ComponentOf(data)->_userData;
}

ErrorMarker GetLoadedDlls(void*)
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

// Returns a counted reference. Connecting an observer to the result is what leads to
// OnObserverConnect and so to the watch.
ObservableObject* ObservableProcessFinished(void* data)
{
	ObservableObject* observable = ComponentOf(data)->_observable;
	if (observable)
		AddReference(observable);
	return observable;
}

// Entries are matched to the interface by position alone, so a new method must go in at the place
// its declaration has.
const MethodSlot processMethods[] = {
	AsMethodSlot(&StartProcess),
	AsMethodSlot(&KillProcess),
	AsMethodSlot(&GetExitCode),
	AsMethodSlot(&IsRunning),
	AsMethodSlot(&GetProcessId),
	AsMethodSlot(&GetProcessId),
	AsMethodSlot(&GetProcessUrl),
	AsMethodSlot(&GetLogFile),
	AsMethodSlot(&GetUserData),
	AsMethodSlot(&GetLoadedDlls),
	AsMethodSlot(&ObservableProcessFinished),
};
// Catches a missing or extra entry, not two entries that changed places. GetProcessId fills two
// slots and counts twice.
static_assert(std::size(processMethods) == 11);

const ComponentMethods processBlocks[] = {{&systemProcessObjectInterfaceDeclaration, processMethods, Int(std::size(processMethods))}};
const ObjectInterfaceDeclaration* const processInterfaces[] = {&systemProcessObjectInterfaceDeclaration};

ClassDefinition processClass{};

// The watch of attached objects: an observer connecting to the finish
// observable puts the process under watch. The owner's own connection
// notifications name the observable that got the observer.
void OnObserverConnect(DataResult&, DelegateBase&, const NotifyArguments& arguments)
{
	// The first value leads to the owner's pointer and the second to the observable's id, so both
	// must be there before either is read.
	if (arguments._count < 2 || !arguments._values[1]._value)
		return;
	if (*static_cast<const Id*>(arguments._values[1]._value) != Id(FINISHED_ID))
		return;
	void* owner = *static_cast<void* const*>(arguments._values[0]._value);
	// ProcessOf gives null for a null owner as well as for an object without this component, so
	// one test covers both.
	if (!ProcessOf(owner))
		return;
	// A notification has no return value to carry the error, so it is reported here.
	if (ErrorMarker error = WatchProcess(owner))
		ReportStop(ErrorText(error)._text, __LINE__, __FILE__);
}

// Wraps OnObserverConnect in a function object and adds it as an observer of the object's
// connection notifications.
ErrorMarker ConnectFinishWatch(void* object)
{
	Result<void*> function{nullptr, nullptr};
	CreateFunctionBase(function);
	if (function._error)
		return function._error;
	auto* watcher = static_cast<FunctionBaseObject*>(function._value);
	DelegateBase callable;
	callable.EmplaceCallable(object);
	ErrorMarker error = watcher->Init(&OnObserverConnect, callable);
	if (!error)
	{
		ObservableObject* connects = static_cast<ObserverObject*>(object)->ObserverConnectNotify();
		error = connects ? connects->AddObserver(nullptr, watcher) : PrivateGetNullReturnError(0);
		if (connects)
			ReleaseObjectRef(connects);
	}
	// Drops the creation reference on success and failure alike; from here on only a reference
	// taken by the observable keeps the watcher alive.
	ReleaseObjectRef(watcher);
	return error;
}

// Creation -----------------------------------------------------------------------------

// The pair {read, write} of a pipe stream; a stream that is no pipe stream
// gives none, so that no standard descriptor of the child is touched for it.
void TakePipeHandles(void* stream, Int32 (&handles)[2])
{
	if (!stream)
		return;
	// Only the descriptor numbers are copied and no reference to the stream is taken, so the
	// caller has to keep the stream open until the process is started. The fallback -1 is the
	// value that AddPipeActions skips.
	handles[0] = CallObjectFunction<IoPipeInOutputStreamMethods::GetReadHandleMethod, Int32>(stream, ioPipeInOutputStreamInterfaceDeclaration,
		IoPipeInOutputStreamMethods::GET_READ_HANDLE, -1);
	handles[1] = CallObjectFunction<IoPipeInOutputStreamMethods::GetWriteHandleMethod, Int32>(stream, ioPipeInOutputStreamInterfaceDeclaration,
		IoPipeInOutputStreamMethods::GET_WRITE_HANDLE, -1);
}

// Takes over the text in every case: it ends up in the array or is freed here. Null stands for a
// failed conversion and is refused, so the array never holds a null that would cut the argument
// vector short.
ErrorMarker AppendArgument(SystemProcessComponent* self, char* text)
{
	if (!text)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
	if (!self->_arguments.Append(text))
	{
		FreePlatformText(text);
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	return nullptr;
}

// Stores the program's path as argument 0 and the caller's arguments after it. For /bin/ls with
// "-l" and "/tmp" the array has 3 entries: the plain start passes them as they are, while the
// elevated one puts "sudo -n --" and the path in front and copies from index 1. On an error the
// object stays partly filled and the caller must release it.
ErrorMarker FillProcess(SystemProcessComponent* self, const UrlObject* executable, ArrayAdapter* arguments, UInt32 flags, UInt userData,
	void* stdinPipe, void* stdoutPipe, void* stderrPipe)
{
	// Owned here until AppendArgument takes it over; an early return added in between would leak
	// it.
	Result<char*> path = SystemPathText(executable);
	if (path._error)
		return path._error;
	self->_executable = NewReference(const_cast<UrlObject*>(executable));
	self->_flags = Int32(flags);
	self->_userData = userData;
	self->_attached = false;
	// With LOGFILE the given pipe streams are ignored, because the child's output goes to the
	// file.
	if (!(flags & UInt32(SYSTEMPROCESSFLAGS::LOGFILE)))
	{
		TakePipeHandles(stdinPipe, self->_stdinHandles);
		TakePipeHandles(stdoutPipe, self->_stdoutHandles);
		TakePipeHandles(stderrPipe, self->_stderrHandles);
	}
	if (ErrorMarker error = AppendArgument(self, path._value))
		return error;
	// A null adapter counts as no arguments, which leaves just the path in the array.
	const Int count = arguments ? arguments->_table->GetCount(arguments) : 0;
	for (Int i = 0; i < count; ++i)
	{
		// GetElement gives the address of the element, and the element is itself a String pointer,
		// hence the extra dereference.
		const String* argument = *static_cast<String* const*>(arguments->_table->GetElement(arguments, i));
		if (ErrorMarker error = AppendArgument(self, ConvertStringToCFString(argument)))
			return error;
	}
	return nullptr;
}

Result<void*> CreateProcess(const UrlObject* executable, ArrayAdapter* arguments, UInt32 flags, UInt userData, void* stdinPipe, void* stdoutPipe,
	void* stderrPipe)
{
	const Result<void*> created = CreateProcessObject();
	if (created._error)
		return created;
	if (ErrorMarker error = FillProcess(ProcessOf(created._value), executable, arguments, flags, userData, stdinPipe, stdoutPipe, stderrPipe))
	{
		// Releasing the last reference runs DestructProcess, which frees whatever FillProcess had
		// already stored.
		ReleaseObjectRef(created._value);
		return {error, nullptr};
	}
	return created;
}

// The start ---------------------------------------------------------------------------

ErrorMarker StartProcess(void* data)
{
	SystemProcessComponent* self = ComponentOf(data);
	// The started mark is set as soon as a child exists, before the watch begins. If only the
	// watch fails, the caller gets an error but a second start is still refused.
	if (self->_attached || self->_started)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("Process was already started before."));
	// Links are refused too: only a regular file is started.
	if (UrlIoDetect(self->_executable) != IODETECT::FILE)
		return IoError(TARVO_SOURCE_LOCATION, self->_executable, GetStringLiteral("Could not find file to launch."));
	Result<char*> path = SystemPathText(self->_executable);
	if (path._error)
		return path._error;
	// ELEVATED decides first: together with LOGFILE no log file is made, since the elevated start
	// connects all three standard streams to /dev/null.
	const ErrorMarker error = (UInt32(self->_flags) & UInt32(SYSTEMPROCESSFLAGS::ELEVATED)) ? StartElevated(self, path._value)
																							: StartPlain(self, path._value);
	// Both starts only borrow the path, so it is freed here whatever they returned.
	FreePlatformText(path._value);
	return error;
}

// Registration ------------------------------------------------------------------------

constexpr const char* INTERFACE_ID = "tarvo.SystemProcessInterface#1";

// The casts drop the signatures, so the compiler cannot notice an entry in the wrong place or with
// the wrong parameters. Keep the order in step with the interface's method hashes.
StaticImplementation<MethodSlot[6], 6> systemProcessImpl{{
															 reinterpret_cast<MethodSlot>(&CreateProcess),
															 reinterpret_cast<MethodSlot>(&StartProcessAndWait),
															 reinterpret_cast<MethodSlot>(&GetRunningProcesses),
															 reinterpret_cast<MethodSlot>(&GetCurrentProcessId),
															 reinterpret_cast<MethodSlot>(&GetProcessById),
															 reinterpret_cast<MethodSlot>(&WaitForProcess),
														 },
	{}};

constinit DataType systemProcessInterfaceType{};
constinit ServiceEntityReferences serviceReferences{};

// The superclass and the observables start before the class is built; the
// job and Url services serve calls only.
constexpr UsedEntity START_ENTITIES[] = {
	{false, "tarvo.ObserverObjectClass", "tarvo/observerobject"},
	{false, "tarvo.ObservableClass", "tarvo/observable"},
	{false, "tarvo.FunctionBaseClass", "tarvo/observable"},
	{false, "tarvo.ObservableCombinerRunAllComponent", "tarvo/observable"},
	{false, "tarvo.SystemProcessOperationErrorObject", "tarvo/system_process"},
	{false, "tarvo.SystemProcessKilledErrorObject", "tarvo/system_process"},
};
constexpr UsedEntity CALL_ENTITIES[] = {
	{true, "tarvo.UrlInterface#1", "tarvo/url"},
	{true, "tarvo.ThreadServices#1", "tarvo/threadservices"},
	{true, "tarvo.ConditionVariableInterface#1", "tarvo/conditionvariable"},
	{true, "tarvo.AskPasswordMethod#1", "tarvo/ask_password"},
	{false, "tarvo.IoErrorObject", "tarvo/iostreams"},
};
constinit EntityReference startReferences[std::size(START_ENTITIES)]{};
constinit EntityReference callReferences[std::size(CALL_ENTITIES)]{};
constinit InitializationEntity initialization{};

// Runs during static initialisation, when the library or program is loaded. The component is
// defined before the class that is built on it.
const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/system_process", &PRIVATE_TARVO_UNIT);
	ReferenceUsedEntities(startReferences, START_ENTITIES, &PRIVATE_TARVO_UNIT);
	ReferenceUsedEntities(callReferences, CALL_ENTITIES, &PRIVATE_TARVO_UNIT, true);
	DefineKernelComponent(systemProcessComponent, CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructProcess, &DestructProcess, &InitProcess, &FreeProcess, &CopyNotImplemented<&systemProcessComponent>},
		Int(sizeof(SystemProcessComponent)), Int(alignof(SystemProcessComponent)), processInterfaces, processBlocks);
	// The superclass is what makes the casts to ObserverObject in InitProcess and
	// ConnectFinishWatch valid.
	DefineClass(processClass, CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &systemProcessComponent, &observerObjectClass);
	DefineStaticImplementation(systemProcessImpl,
		{INTERFACE_ID, "tarvo.SystemProcessInterface", "SystemProcessImpl", 0, &BuildServiceInterfaceType, &systemProcessInterfaceType, nullptr,
			nullptr},
		systemProcessInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineInitialization(&initialization, TARVO_UNIT_PATH, nullptr, &StopProcessWatch, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

// Defined after the registration that fills it, so it has to stay constant-initialised: an
// initialiser run at load would come later and overwrite what was registered.
ComponentDefinition systemProcessComponent{};

// Null for a null object or one without this component. Callers that have just made the object
// from processClass use the result unchecked.
SystemProcessComponent* ProcessOf(const void* object)
{
	return object ? TryFindComponentData<SystemProcessComponent>(object, &systemProcessComponent) : nullptr;
}

Result<void*> CreateProcessObject()
{
	const Result<void*> created = NewObjectOf(processClass._class);
	if (created._error)
		return created;
	// Turns a null object without an error into an error, so callers need to test only the error
	// before using the value.
	if (!created._value)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
	if (ErrorMarker error = ConnectFinishWatch(created._value))
	{
		ReleaseObjectRef(created._value);
		return {error, nullptr};
	}
	return created;
}

Result<void*> CreateAttachedProcess(Int32 pid)
{
	const Result<void*> created = CreateProcessObject();
	if (created._error)
		return created;
	SystemProcessComponent* self = ProcessOf(created._value);
	// Makes StartProcess refuse the object, which stands for a process that already exists.
	self->_attached = true;
	self->_pid = pid;
	return created;
}

// A process of another user exists too (EPERM); an ended child is gone even
// when its id is in use again.
Bool IsProcessAlive(const SystemProcessComponent* self)
{
	// The test for zero and below matters because kill reads such values as process groups: 0
	// would probe the host's own group and -1 every process it may signal.
	if (self->_pid <= 0 || self->_ended.load())
		return false;
	// Signal 0 delivers nothing and only checks that the process exists. For an ordinary user,
	// asking about process 1 fails with EPERM and so gives true, while ESRCH gives false.
	return kill(self->_pid, 0) == 0 || errno == EPERM;
}

// Builds the error with the message and, for a code other than 0, an errno error as its cause:
// ENOENT from the search for sudo becomes such a cause, while 0 leaves the cause empty.
ErrorMarker ProcessOperationError(const SourceLocation* location, const char* message, int code)
{
	String* text = ConvertNSStringToString(message);
	ErrorInterface* cause = nullptr;
	if (code != 0)
		CreateErrnoError(cause, location, code);
	ErrorInterface* error = nullptr;
	internal::CreateErrorWithFields(error, systemProcessOperationErrorClass, internal::SetLocationField(location), internal::SetMessageField(text),
		internal::SetCauseField(cause));
	// The local references to cause and text are given up once the error has been created, whether
	// or not that worked.
	if (cause)
		ReleaseObjectRef(cause);
	if (text)
		ReleaseStringRef(text);
	// If the error object itself could not be made, a null-return error takes its place, so the
	// failure does not pass for success.
	return error ? HandOverErrorMove(&error) : PrivateGetNullReturnError(0);
}

} // namespace tarvo
