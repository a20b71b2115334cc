// A module library for the host-level tests. Its keys say which executions it
// files (each writes its id and whether it ran on the main thread to the log
// file), which application state they set, which state a thread of its own
// sets once they ran, and what its exit observers answer.
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
#include "tarvo/observable.h"
#include "tarvo/string.h"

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

const Bool keysDeclared = [] {
	DeclareConfigString("probe_executions", &executionIds, "", 1, "Execution ids the probe files, separated by ','");
	DeclareConfigString("probe_log", &logPath, "", 1, "File the probe's executions append to");
	DeclareConfigString("probe_exitErrors", &exitErrors, "", 1,
		"One exit observer per entry, separated by ',': 'illegal:<code>' or 'oom'");
	DeclareConfigInt("probe_state", &executionState, 0, 0, 3, 1, "Application state each execution sets (0: none)");
	DeclareConfigInt("probe_laterState", &laterState, 0, 0, 3, 1, "Application state a thread sets 0.2 s after the executions (0: none)");
	DeclareConfigInt("probe_awaitCancel", &awaitCancel, 0, 0, 1, 1, "Each execution runs until it is cancelled (at most 20 s)");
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

void AppendToLog(const char* id, const char* what)
{
	if (FILE* log = fopen(TextOf(logPath).c_str(), "a"))
	{
		fprintf(log, "%s %s\n", id, what);
		fclose(log);
	}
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
	Result<void*> created{nullptr, nullptr};
	CreateFunctionBase(created);
	Bool added = observable && !created._error;
	if (added)
	{
		auto* observer = static_cast<FunctionBaseObject*>(created._value);
		DelegateBase callable;
		callable.EmplaceCallable(&answer);
		added = !observer->Init(&AnswerExit, callable) && !observable->AddObserver(nullptr, observer);
	}
	if (created._value)
		ReleaseObjectRef(created._value);
	if (observable)
		ReleaseObjectRef(observable);
	return added;
}

// Ids refer to their texts: these live as long as the entries and classes.
std::vector<std::string> filedIds;

Bool StartProbe()
{
	filedIds = Split(TextOf(executionIds));
	for (const std::string& id : filedIds)
		if (!FileExecution(id))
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
	for (String** key : {&executionIds, &logPath, &exitErrors})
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
