// A module library for the host-level tests. Its keys say which executions it
// files (each writes its id and whether it ran on the main thread to the log
// file), which application state they set, which state a thread of its own
// sets once they ran, what its exit observers answer, and which timer the
// first execution starts (its job logs each run; its end sets state 2), and
// whether it posts a job whose end is still running on a worker as the host
// ends, whether it defers a call into itself, and whether the first execution
// ends the process through exit() (on its own thread or in a job on a worker)
// while a thread of its own reads a text that an exit handler releases and
// its own thread record; and whether it logs the machines' state changes
// and, per execution, the local machine's state, unique id and lookup.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvo/baseref.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/configuration.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/machine.h"
#include "tarvo/observable.h"
#include "tarvo/rcu.h"
#include "tarvo/string.h"
#include "tarvo/threadservices.h"
#include "tarvo/timer.h"
#include "thread/jobinterface.h"

namespace tarvo::probe
{
constinit ModuleEntity probeModule{};
} // namespace tarvo::probe

TARVO_TRANSLATION_UNIT(tarvo::probe::probeModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo::probe
{
namespace
{

String* executionIds = nullptr;
String* logPath = nullptr;
String* exitErrors = nullptr;
Int executionState = 0;
Int laterState = 0;
Int awaitCancel = 0;
String* timerQueue = nullptr;
Int timerInterval = 0;
// Runs after which a periodic timer's own job cancels it.
constexpr Int TIMER_RUNS = 3;
Int lateJobEnd = 0;
Int deferCall = 0;
Int exitStatus = -1;
String* exitFrom = nullptr;
Int machineLog = 0;

const Bool keysDeclared = [] {
	DeclareConfigString("probe_executions", &executionIds, "", 1, "Execution ids the probe files, separated by ','");
	DeclareConfigString("probe_log", &logPath, "", 1, "File the probe's executions append to");
	DeclareConfigString("probe_exitErrors", &exitErrors, "", 1,
		"One exit observer per entry, separated by ',': 'illegal:<code>' or 'oom'");
	DeclareConfigInt("probe_state", &executionState, 0, 0, 3, 1, "Application state each execution sets (0: none)");
	DeclareConfigInt("probe_laterState", &laterState, 0, 0, 3, 1, "Application state a thread sets 0.2 s after the executions (0: none)");
	DeclareConfigInt("probe_awaitCancel", &awaitCancel, 0, 0, 1, 1, "Each execution runs until it is cancelled (at most 20 s)");
	DeclareConfigString("probe_timerQueue", &timerQueue, "", 1,
		"Queue of the timer the first execution starts: 'main' or 'current' (no timer when empty)");
	DeclareConfigInt("probe_timerInterval", &timerInterval, 0, 0, 1000, 1, "Interval of that timer in milliseconds (0: it fires once)");
	DeclareConfigInt("probe_lateJobEnd", &lateJobEnd, 0, 0, 1000, 1,
		"Milliseconds the end of a job the first execution posts takes on a worker (0: no job)");
	DeclareConfigInt("probe_deferCall", &deferCall, 0, 0, 1, 1, "Each execution defers a call into this library that logs its run");
	DeclareConfigInt("probe_exitStatus", &exitStatus, -1, -1, 255, 1, "Status the first execution ends the process with through exit() (-1: none)");
	DeclareConfigString("probe_exitFrom", &exitFrom, "", 1, "Where that exit() is called: 'worker' (a job on a worker) or the execution's thread");
	DeclareConfigInt("probe_machine", &machineLog, 0, 0, 1, 1,
		"The machines' state changes are logged, and each execution logs the local machine's state, id and lookup by id");
	return true;
}();

constexpr SourceLocation PROBE_LOCATION{"testprobe", 1, nullptr};

std::string TextOf(const String* s)
{
	std::string text;
	const Int length = s ? stringInterfaceTable.GetLength(s) : 0;
	for (Int i = 0; i < length; ++i)
		text += char(stringInterfaceTable.GetChar(s, i));
	return text;
}

std::vector<std::string> Split(const std::string& text)
{
	std::vector<std::string> parts;
	size_t start = 0;
	while (start < text.size())
	{
		const size_t end = std::min(text.find(',', start), text.size());
		if (end > start)
			parts.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return parts;
}

void AppendToFile(const std::string& path, const char* id, const char* what)
{
	if (FILE* log = fopen(path.c_str(), "a"))
	{
		fprintf(log, "%s %s\n", id, what);
		fclose(log);
	}
}

void AppendToLog(const char* id, const char* what)
{
	AppendToFile(TextOf(logPath), id, what);
}

// The deferred call may run when the string layer has already gone.
std::string deferredLogPath;

void DeferLoggedCall()
{
	deferredLogPath = TextOf(logPath);
	rCUTable.DeferCall([](void* path) { AppendToFile(*static_cast<const std::string*>(path), "deferred", "ran"); }, &deferredLogPath);
}

// Adds a function observer (its callable holding `data` when given) and
// releases the caller's reference to the observable.
Bool AddObserverAndRelease(ObservableObject* observable, FunctionInvoker invoker, const std::string* data)
{
	Result<void*> created{nullptr, nullptr};
	CreateFunctionBase(created);
	Bool added = observable && !created._error;
	if (added)
	{
		auto* observer = static_cast<FunctionBaseObject*>(created._value);
		DelegateBase callable;
		if (data)
			callable.EmplaceCallable(data);
		added = !observer->Init(invoker, callable) && !observable->AddObserver(nullptr, observer);
	}
	if (created._value)
		ReleaseObjectRef(created._value);
	if (observable)
		ReleaseObjectRef(observable);
	return added;
}

// The base class's answer, through the execution's own interface.
Bool IsCancelled(void* object)
{
	using IsCancelledMethod = Bool (*)(void* self);
	return CallObjectFunction<IsCancelledMethod, Bool>(object, executionInterfaceDeclaration, 1, false);
}

void AwaitCancel(void* object, const char* id)
{
	fprintf(stderr, "probe: waiting for cancel\n");
	for (int i = 0; i < 2000 && !IsCancelled(object); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	AppendToLog(id, IsCancelled(object) ? "cancelled" : "not cancelled");
}

// Joined before the library goes.
std::thread laterThread;

// The timer of the first execution and its job, released when the probe ends.
TimerObject* timer = nullptr;
JobInterface* timerJob = nullptr;
std::atomic<Int> timerJobRuns{0};

JobRecord* RecordOfJob(JobInterface* job)
{
	return GetThreadJobRecord(reinterpret_cast<ThreadObject*>(job));
}

void* JobBlock(JobInterface* job)
{
	return job;
}

ErrorInterface* RunTimerJob(JobInterface* /*job*/, Int /*argument*/)
{
	const Int run = timerJobRuns.fetch_add(1) + 1;
	const std::string what = std::to_string(run) + (getpid() == gettid() ? " main=1" : " main=0");
	AppendToLog("timer", what.c_str());
	if (timerInterval != 0 && run == TIMER_RUNS)
		timerInterfaceTable.Cancel(timer);
	return nullptr;
}

UInt TimerJobInformation(JobInterface* /*job*/, JOBINFORMATION what)
{
	return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>("ProbeTimerJob") : 0;
}

constexpr JobOperations TIMER_JOB_OPERATIONS{&JobBlock, &RunTimerJob, &TimerJobInformation};

// The late job's last reference is the worker's: its end runs on the worker
// and is still in this library when the execution returns and the host ends.
std::atomic<Bool> lateJobEnding{false};
std::atomic<pid_t> lateJobThread{0};
// Set once the posting thread has dropped its reference, so that the run
// cannot finish before it and leave the last reference to the poster.
std::atomic<Bool> lateJobReleased{false};

void* EndLateJob(JobInterface* job)
{
	lateJobThread.store(gettid());
	lateJobEnding.store(true);
	std::this_thread::sleep_for(std::chrono::milliseconds(lateJobEnd));
	return job;
}

ErrorInterface* RunLateJob(JobInterface* /*job*/, Int /*argument*/)
{
	for (int i = 0; i < 2000 && !lateJobReleased.load(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	return nullptr;
}

UInt LateJobInformation(JobInterface* /*job*/, JOBINFORMATION what)
{
	return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>("ProbeLateJob") : 0;
}

constexpr JobOperations LATE_JOB_OPERATIONS{&EndLateJob, &RunLateJob, &LateJobInformation};

// A job on the default worker queue, whose only reference the queue then
// holds; false when it was not made (logged under id) or not posted.
Bool PostWorkerJob(const JobOperations* operations, const char* id)
{
	auto* job = static_cast<JobInterface*>(systemMethodTable.AllocClear(Int(sizeof(JobInterface)), &PROBE_LOCATION));
	if (!job)
	{
		AppendToLog(id, "not made");
		return false;
	}
	job->operations = operations;
	JobRecord* record = RecordOfJob(job);
	threadServicesTable.AddReference(record);
	const Bool posted = threadServicesTable.Enqueue(record, reinterpret_cast<JobQueueObject*>(-1)) != 0;
	threadServicesTable.Release(record);
	return posted;
}

void PostLateJob()
{
	const Bool posted = PostWorkerJob(&LATE_JOB_OPERATIONS, "late");
	lateJobReleased.store(true);
	for (int i = 0; posted && i < 2000 && !lateJobEnding.load(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	const char* where = lateJobThread.load() == gettid() ? "ending here" : "ending elsewhere";
	AppendToLog("late", lateJobEnding.load() ? where : "not ending");
}

ErrorInterface* RunExitJob(JobInterface* /*job*/, Int /*argument*/)
{
	AppendToLog("exit", getpid() == gettid() ? "main=1" : "main=0");
	exit(int(exitStatus));
}

UInt ExitJobInformation(JobInterface* /*job*/, JOBINFORMATION what)
{
	return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>("ProbeExitJob") : 0;
}

constexpr JobOperations EXIT_JOB_OPERATIONS{&JobBlock, &RunExitJob, &ExitJobInformation};

// A counted text released by an exit handler registered as the library loads,
// as the core's ids are.
Id exitWitness;

[[noreturn]] void WitnessFailed(const char* what)
{
	(void)!write(2, what, strlen(what));
	_exit(3);
}

// A thread of the probe still reads the witness and its own thread record
// while the process exits: the exit handlers must leave both alone (the debug
// model overwrites freed blocks).
void WatchTheWitness()
{
	static constexpr char TEXT[] = "probe.exitWitness";
	if (!exitWitness.Init(TEXT, true))
		return;
	const volatile char* text = exitWitness.GetCString();
	std::thread([text] {
		const ThreadLocalRecord* record = systemMethodTable.GetThreadLocalRecord();
		for (Int i = 0;; i = (i + 1) % Int(sizeof(TEXT)))
		{
			if (text[i] != TEXT[i])
				WitnessFailed("probe: the witness was released under a running thread\n");
			if (systemMethodTable.GetThreadLocalRecord() != record)
				WitnessFailed("probe: a running thread lost its thread record\n");
		}
	}).detach();
}

// Ends the process without the kernel's end; the execution waits for a
// worker's exit (at most 20 s) and is never left.
void ExitWithoutTheKernelsEnd()
{
	WatchTheWitness();
	if (TextOf(exitFrom) != "worker")
		RunExitJob(nullptr, 0);
	if (PostWorkerJob(&EXIT_JOB_OPERATIONS, "exit"))
		std::this_thread::sleep_for(std::chrono::seconds(20));
}

// The finished observer: the timer's end lets the host end.
void TimerFinished(DataResult& result, DelegateBase& /*callable*/, const NotifyArguments& /*arguments*/)
{
	result._value.Reset();
	AppendToLog("timer", "finished");
	applicationTable.SetApplicationState(2);
}

Bool ObserveTimerFinished()
{
	ObservableObject* observable = nullptr;
	timerInterfaceTable.ObservableTimerFinished(observable, timer);
	return AddObserverAndRelease(observable, &TimerFinished, nullptr);
}

// Keeps the host running and starts the timer: its first run 50 ms from now.
void StartTimer()
{
	const std::string queueName = TextOf(timerQueue);
	applicationTable.SetApplicationState(1);
	timer = timerInterfaceTable.Alloc(&PROBE_LOCATION, 0);
	timerJob = static_cast<JobInterface*>(systemMethodTable.AllocClear(Int(sizeof(JobInterface)), &PROBE_LOCATION));
	// A timer that cannot run lets the host end at once.
	if (!timer || !timerJob || !ObserveTimerFinished())
	{
		AppendToLog("timer", "not made");
		applicationTable.SetApplicationState(2);
		return;
	}
	timerJob->operations = &TIMER_JOB_OPERATIONS;
	threadServicesTable.AddReference(RecordOfJob(timerJob));
	JobQueueObject* queue = queueName == "main" ? jobQueueInterfaceTable.GetMainThreadQueue() : reinterpret_cast<JobQueueObject*>(-1);
	if (timerInterfaceTable.Start(timer, RecordOfJob(timerJob), queue, Float64(timerInterval) / 1000, 0.05, 0))
	{
		AppendToLog("timer", "not started");
		applicationTable.SetApplicationState(2);
	}
}

// "machine state=<state> id=<unique id>" and "machine lookup <message>" of
// MachinesInterface::GetMachine with that id.
void LogLocalMachine()
{
	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	if (!local)
	{
		AppendToLog("machine", "none");
		return;
	}
	String* id = local->GetUniqueId();
	const std::string text = TextOf(id);
	AppendToLog("machine", ("state=" + std::to_string(local->GetState()) + " id=" + text).c_str());
	const Result<MachineObject*> found = machinesInterfaceTable.GetMachine(id);
	String* message = found._error ? (*found._error)->GetMessage() : nullptr;
	AppendToLog("machine", ("lookup " + (found._error ? TextOf(message) : std::string("found"))).c_str());
	for (void* held : {static_cast<void*>(found._value), static_cast<void*>(local)})
		if (held)
			ReleaseObjectRef(held);
	if (message)
		ReleaseStringRef(message);
	if (id)
		ReleaseStringRef(id);
}

// "statechange <old> <new> local=<0|1>" for each announcement.
void LogStateChange(DataResult& /*result*/, DelegateBase& /*callable*/, const NotifyArguments& arguments)
{
	if (arguments._count != 3)
		return;
	void* machine = *static_cast<void* const*>(arguments._values[0]._value);
	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	const std::string what = std::to_string(*static_cast<const UInt32*>(arguments._values[1]._value)) + " " +
		std::to_string(*static_cast<const UInt32*>(arguments._values[2]._value)) + (machine == local ? " local=1" : " local=0");
	if (local)
		ReleaseObjectRef(local);
	AppendToLog("statechange", what.c_str());
}

// Every component's data begins with the object's address.
void RunProbe(void* self)
{
	void* object = *static_cast<void* const*>(self);
	const char* text = classInterfaceTable.GetId(GetMTable(object)->_class).GetCString();
	const char* id = text ? text : "";
	AppendToLog(id, getpid() == gettid() ? "main=1" : "main=0");
	if (executionState)
		applicationTable.SetApplicationState(Int32(executionState));
	if (laterState && !laterThread.joinable())
		laterThread = std::thread([] {
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			applicationTable.SetApplicationState(Int32(laterState));
		});
	if (awaitCancel)
		AwaitCancel(object, id);
	if (!TextOf(timerQueue).empty() && !timer)
		StartTimer();
	if (lateJobEnd && !lateJobEnding.load())
		PostLateJob();
	if (deferCall)
		DeferLoggedCall();
	if (machineLog)
		LogLocalMachine();
	if (exitStatus >= 0)
		ExitWithoutTheKernelsEnd();
}

const MethodSlot probeMethods[] = {reinterpret_cast<MethodSlot>(&RunProbe), nullptr, nullptr};
const ComponentMethods probeBlock[] = {{&executionInterfaceDeclaration, probeMethods, 3}};
const ObjectInterfaceDeclaration* const probeInterfaces[] = {&executionInterfaceDeclaration};

ComponentDefinition probeComponent{};
constinit ObjectDeclaration executionBaseClass{};
constinit EntityReference executionBaseReference{};
constinit InitializationEntity probeStart{};

const Id& ExecutionClassesId()
{
	static const Id id("tarvo.ExecutionClasses");
	return id;
}

// One class per id, named by it, so that a run knows which id it runs as.
Bool FileExecution(const std::string& text)
{
	const Id id(text.c_str());
	ClassImpl* cls = classInterfaceTable.Alloc(id, 0);
	if (!cls)
		return false;
	AddReference(cls);
	Bool filed = !classInterfaceTable.AddSuperClass(cls, static_cast<ClassImpl*>(executionBaseClass.GetObject())) &&
				 !classInterfaceTable.AddComponent(cls, &probeComponent)._error && !classInterfaceTable.Finalize(cls);
	Data value;
	filed = filed && GetClassReferenceType() && !value.Set(GetClassReferenceType(), &cls);
	filed = filed && !extensionPointInterfaceTable.AddExtension(extensionPointInterfaceTable.FindExtensionPoint(ExecutionClassesId()), id, value);
	ReleaseClassRef(cls);
	return filed;
}

// The observers' callable: the error its text names.
void AnswerExit(DataResult& result, DelegateBase& callable, const NotifyArguments& /*arguments*/)
{
	const std::string& answer = *callable.GetCallable<const std::string*>();
	result._value.Reset();
	if (answer == "oom")
		result._error = CreateErrorAtLocation(&PROBE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	else
	{
		result._error = CreateErrorAtLocation(&PROBE_LOCATION, ERRORKIND::ILLEGAL_STATE);
		(*result._error)->PrivateSetCode(std::stoll(answer.substr(answer.find(':') + 1)));
	}
}

std::vector<std::string> exitAnswers;

Bool AddExitObserver(const std::string& answer)
{
	ObservableObject* observable = nullptr;
	runLoopTable.ObservableExitLoop(observable);
	return AddObserverAndRelease(observable, &AnswerExit, &answer);
}

// Ids refer to their texts: these live as long as the entries and classes.
std::vector<std::string> filedIds;

Bool StartProbe()
{
	filedIds = Split(TextOf(executionIds));
	for (const std::string& id : filedIds)
		if (!FileExecution(id))
			return false;
	if (machineLog && !AddObserverAndRelease(machinesInterfaceTable.ObservableMachineStateChanged(), &LogStateChange, nullptr))
		return false;
	exitAnswers = Split(TextOf(exitErrors));
	for (const std::string& answer : exitAnswers)
		if (!AddExitObserver(answer))
			return false;
	return true;
}

void EndProbe()
{
	if (laterThread.joinable())
		laterThread.join();
	if (ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(ExecutionClassesId()))
		for (const std::string& id : filedIds)
			extensionPointInterfaceTable.RemoveExtension(point, Id(id.c_str()));
	if (timer)
		ReleaseTimerRef(std::exchange(timer, nullptr));
	if (timerJob)
		threadServicesTable.Release(RecordOfJob(std::exchange(timerJob, nullptr)));
	for (String** key : {&executionIds, &logPath, &exitErrors, &timerQueue})
		if (String* s = std::exchange(*key, nullptr))
			ReleaseStringRef(s);
}

const bool registered = [] {
	DefineModule(&probeModule, "net.tarvo.test.probe", &PRIVATE_TARVO_UNIT, 0);
	probeComponent._interfaces = probeInterfaces;
	probeComponent._interfaceCount = 1;
	probeComponent._alignment = 1;
	probeComponent._methods = probeBlock;
	probeComponent._methodBlockCount = 1;
	DefineComponent(probeComponent, "net.tarvo.test.ProbeExecution", &PRIVATE_TARVO_UNIT, 0);
	RegisterModuleDeclarationByName(&executionBaseClass, EntityBase::KIND::OBJECT, "tarvo.ExecutionBaseClass", &PRIVATE_TARVO_UNIT, 0);
	ReferenceObject(&executionBaseReference, &PRIVATE_TARVO_UNIT, "tarvo.ExecutionBaseClass", "tarvo/execution", false);
	DefineInitialization(&probeStart, TARVO_UNIT_PATH, &StartProbe, &EndProbe, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
} // namespace tarvo::probe
