// AskPasswordMethodImpl, the implementation of "tarvo.AskPasswordMethod#1":
// the process-wide password method. A replacement is one atomic exchange;
// the previous method is released after it. Beside it the console's method
// object, which the start installs: the prompt and the read run on the main
// thread, as a job of its queue, or inline when asked there.
#include <cfloat>
#include <cstring>
#include <iterator>
#include <new>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "ask_password_method.h"
#include "sys_ansi/consolepassword.h"
#include "tarvo/ask_password.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/mac_strings.h"
#include "tarvo/objectbase.h"
#include "tarvo/spinlock.h"
#include "tarvo/system.h"
#include "tarvo/threadservices.h"
#include "thread/corejobstate.h"
#include "thread/corethread.h"
#include "thread/jobinterface.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.AskPasswordMethod#1";
constexpr Int SLOT_COUNT = 2;

// One strong reference, or null when no method is installed. The lock lets
// a caller take a reference of its own before a replacement releases it.
constinit void* currentMethod = nullptr;
constinit Spinlock methodLock{};

void SetMethod(void* method)
{
	if (method)
		AddReference(method);
	methodLock.Lock();
	void* previous = __atomic_exchange_n(&currentMethod, method, __ATOMIC_ACQ_REL);
	methodLock.Unlock();
	if (previous)
		ReleaseObjectRef(previous);
}

void* const* GetMethod()
{
	return &currentMethod;
}

constinit ServiceEntityReferences serviceReferences{};

// The function slots lie right before the implementation record.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> askPasswordMethodImpl{
	{reinterpret_cast<MethodSlot>(&SetMethod), reinterpret_cast<MethodSlot>(&GetMethod)}, {}};

constinit DataType askPasswordMethodType{};

// The console's prompt ---------------------------------------------------------------

// Prints the prompt and reads one word; the answer (one reference) is empty
// when nothing could be read. The word never stays in memory after it.
String* PromptOnConsole(const char* prompt)
{
	char word[PASSWORD_CAPACITY];
	const Int length = AskPasswordOnConsole(prompt, 0, 1, word);
	String* answer = ConvertNSStringToString(length > 0 ? word : "");
	explicit_bzero(word, sizeof(word));
	return answer;
}

// The job owns its prompt and its answer, so a caller that stops waiting
// leaves nothing behind that the job could still write into.
struct PromptJob
{
	JobInterface _job;
	char* _prompt;
	// One reference; null until the job ran.
	String* _answer;
};

PromptJob* PromptJobOf(JobInterface* job)
{
	return reinterpret_cast<PromptJob*>(job);
}

void* DestroyPromptJob(JobInterface* job)
{
	PromptJob* prompt = PromptJobOf(job);
	FreePlatformText(prompt->_prompt);
	if (prompt->_answer)
		ReleaseStringRef(prompt->_answer);
	prompt->~PromptJob();
	return prompt;
}

ErrorInterface* RunPromptJob(JobInterface* job, Int)
{
	PromptJob* prompt = PromptJobOf(job);
	prompt->_answer = PromptOnConsole(prompt->_prompt);
	return nullptr;
}

constexpr const char PROMPT_JOB_NAME[] = "ClosureJob";

UInt PromptJobInformation(JobInterface*, JOBINFORMATION what)
{
	if (what == JOBINFORMATION::NAME)
		return reinterpret_cast<UInt>(PROMPT_JOB_NAME);
	if (what == JOBINFORMATION::FLAGS)
		return JOBFLAG_RUN_TO_END;
	return 0;
}

constexpr JobOperations promptJobOperations{&DestroyPromptJob, &RunPromptJob, &PromptJobInformation};

// On the main thread the prompt runs at once: a job queued there would wait
// for the very thread that waits for it.
Result<String*> AskOnMainThread(char* prompt)
{
	if (IsMainCoreThread())
	{
		String* answer = PromptOnConsole(prompt);
		FreePlatformText(prompt);
		return {nullptr, answer};
	}
	void* memory = systemMethodTable.Alloc(Int(sizeof(PromptJob)), TARVO_SOURCE_LOCATION);
	if (!memory)
	{
		FreePlatformText(prompt);
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	}
	auto* job = new (memory) PromptJob{{nullptr, &promptJobOperations, {nullptr}}, prompt, nullptr};
	AddReference(job);
	auto* record = reinterpret_cast<JobRecord*>(&job->_job.operations);
	if (!threadServicesTable.Enqueue(record, jobQueueInterfaceTable.GetMainThreadQueue()))
	{
		threadServicesTable.Release(record);
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), nullptr};
	}
	threadServicesTable.Wait(record, WAITMODE_BLOCK, DBL_MAX);
	String* answer = job->_answer;
	job->_answer = nullptr;
	threadServicesTable.Release(record);
	if (!answer)
		answer = ConvertNSStringToString("");
	return {nullptr, answer};
}

Result<String*> AskPasswordFromUser(void*, const String* prompt)
{
	char* text = ConvertStringToCFString(prompt);
	if (!text)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT), nullptr};
	return AskOnMainThread(text);
}

const MethodSlot consoleMethods[] = {AsMethodSlot(&AskPasswordFromUser)};
const ComponentMethods consoleBlocks[] = {{&askPasswordInterfaceDeclaration, consoleMethods, Int(std::size(consoleMethods))}};
const ObjectInterfaceDeclaration* const consoleInterfaces[] = {&askPasswordInterfaceDeclaration};

ComponentDefinition consoleComponent{};
ClassDefinition consoleClass{};

// The start installs the console's method; the end drops whatever is installed.
Bool InstallConsoleMethod()
{
	const Result<void*> created = NewObjectOf(consoleClass._class);
	SetMethod(created._value);
	if (created._error)
		return false;
	ReleaseObjectRef(created._value);
	return true;
}

void DropMethod()
{
	SetMethod(nullptr);
}

// The class is built on the base object's component through the class
// interface; the job services serve the prompt's calls only, so they do not
// order the start.
constexpr UsedEntity START_ENTITIES[] = {
	{true, "tarvo.ClassInterface#1", "tarvo/objectbase"},
	{false, "net.tarvo.core.impl.Object.ObjectImpl", "tarvo/objectbase"},
};
constexpr UsedEntity CALL_ENTITIES[] = {
	{true, "tarvo.JobQueueInterface#1", "tarvo/jobqueue"},
	{true, "tarvo.ThreadServices#1", "tarvo/threadservices"},
};
constinit EntityReference startReferences[std::size(START_ENTITIES)]{};
constinit EntityReference callReferences[std::size(CALL_ENTITIES)]{};
constinit InitializationEntity initialization{};

const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/ask_password", &PRIVATE_TARVO_UNIT);
	ReferenceUsedEntities(startReferences, START_ENTITIES, &PRIVATE_TARVO_UNIT);
	ReferenceUsedEntities(callReferences, CALL_ENTITIES, &PRIVATE_TARVO_UNIT, true);
	DefineKernelComponent(consoleComponent, ASK_PASSWORD_CONSOLE_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, consoleInterfaces,
		consoleBlocks);
	DefineClass(consoleClass, ASK_PASSWORD_CONSOLE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &consoleComponent, nullptr);
	DefineStaticImplementation(askPasswordMethodImpl,
		{INTERFACE_ID, "tarvo.AskPasswordMethod", "AskPasswordMethodImpl", 0, &BuildServiceInterfaceType, &askPasswordMethodType, nullptr,
			nullptr},
		askPasswordMethodMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineInitialization(&initialization, TARVO_UNIT_PATH, &InstallConsoleMethod, &DropMethod, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

void* AcquirePasswordMethod()
{
	methodLock.Lock();
	void* method = currentMethod;
	if (method)
		AddReference(method);
	methodLock.Unlock();
	return method;
}

} // namespace tarvo
