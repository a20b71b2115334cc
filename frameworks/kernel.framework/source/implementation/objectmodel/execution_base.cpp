/*
 * Runs the classes filed under one extension point, one after another, and lets another thread ask
 * them to stop. RunExecutions takes a sorted snapshot of the ids, then looks up, creates,
 * publishes and runs each class in turn. CancelExecutions raises an atomic flag and calls Cancel
 * on the published object, whose pointer is guarded by a spinlock. The rest registers a base class
 * whose methods read and raise the same flag.
 */
#include <algorithm>
#include <atomic>

#include "implementation/objectmodel/execution.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "tarvo/basearray.h"
#include "tarvo/classdefinition.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"
#include "tarvo/spinlock.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Written by both threads, read by executions on any thread.
std::atomic<Bool> cancelRequested{false};

} // namespace

// An execution class that keeps the base's Run is reported, at the line
// that reports have always named.
void ExecutionBaseRun(void* /*self*/)
{
	ReportStop("Stop", 28, __FILE__);
}

// Cancelling is cooperative: nothing here interrupts a Run, which has to poll this or react to
// Cancel. Relaxed order is enough because the flag publishes no other data.
Bool ExecutionBaseIsCancelled(void* /*self*/)
{
	return cancelRequested.load(std::memory_order_relaxed);
}

// The flag belongs to the whole run, not to one object: once raised it stays so for later
// executions until RunExecutions starts again.
void ExecutionBaseCancel(void* /*self*/)
{
	cancelRequested.store(true, std::memory_order_relaxed);
}

namespace
{

// The running execution: published, cleared and read under one lock, so a
// cancel holds its own reference while it calls Cancel.
Spinlock currentLock;
void* currentExecution = nullptr;

// Takes the new reference before the lock and drops the old one after it, because a release may
// destroy the object and run its code, which must not happen while the spinlock is held. Null
// clears the slot.
void Publish(void* execution)
{
	if (execution)
		AddReference(execution);
	currentLock.Lock();
	void* previous = currentExecution;
	currentExecution = execution;
	currentLock.Unlock();
	if (previous)
		ReleaseObjectRef(previous);
}

// Process exit: the current execution's reference goes.
struct CurrentRelease
{
	~CurrentRelease() { Publish(nullptr); }
} currentRelease;

const Id& ExecutionClassesId()
{
	static const Id id("tarvo.ExecutionClasses");
	return id;
}

} // namespace

namespace
{

using ExecutionMethod = void (*)(void* self);

void CallRun(void* execution)
{
	CallObjectMethod<ExecutionMethod>(execution, executionInterfaceDeclaration, EXECUTIONMETHOD::RUN);
}

void CallCancel(void* execution)
{
	CallObjectMethod<ExecutionMethod>(execution, executionInterfaceDeclaration, EXECUTIONMETHOD::CANCEL);
}

CreatedObject CreateInstance(ClassImpl* cls)
{
	return classInterfaceTable.CreatePointer(cls);
}

constexpr SourceLocation MISSING_CLASS_LOCATION{"objectbase", 1551, nullptr};

// A value that is no class reference gives no class; the error goes to the
// thread unreported.
ClassImpl* ClassOfValue(const Data& value)
{
	const DataType* type = GetClassReferenceType();
	ClassImpl* cls = type && value.GetType() == type ? *static_cast<ClassImpl* const*>(value.GetTypedPtr(type)) : nullptr;
	if (!cls)
		static_cast<void>(CreateErrorAtLocation(&MISSING_CLASS_LOCATION, ERRORKIND::NULLPTR));
	return cls;
}

// The order is the slot order of EXECUTIONMETHOD: 0 Run, 1 IsCancelled, 2 Cancel.
const MethodSlot executionBaseMethods[] = {
	reinterpret_cast<MethodSlot>(&ExecutionBaseRun),
	reinterpret_cast<MethodSlot>(&ExecutionBaseIsCancelled),
	reinterpret_cast<MethodSlot>(&ExecutionBaseCancel),
};

const ComponentMethods executionBaseBlock[] = {{&executionInterfaceDeclaration, executionBaseMethods, 3}};

const ObjectInterfaceDeclaration* const executionBaseInterfaces[] = {&executionInterfaceDeclaration};

ComponentDefinition executionBaseComponent{};
ClassDefinition executionBaseClassDefinition{};

// No data, nothing to construct, initialise, copy or free.
const bool executionBaseRegistered = [] {
	DefineKernelComponent(executionBaseComponent, "tarvo.ExecutionBaseClass", &PRIVATE_TARVO_UNIT, {}, 0, 1, executionBaseInterfaces,
		executionBaseBlock);
	DefineClass(executionBaseClassDefinition, "tarvo.ExecutionBaseClass", &PRIVATE_TARVO_UNIT, 0, &executionBaseComponent, nullptr);
	return true;
}();

} // namespace

namespace internal
{
ExecutionCalls executionCalls{&ClassOfValue, &CreateInstance, &CallRun, &CallCancel};
} // namespace internal

Bool RunExecutions()
{
	using internal::executionCalls;
	cancelRequested.store(false, std::memory_order_relaxed);
	BaseArray<Id> ids;
	if (ExtensionPoint* point = FindExtensionPoint(ExecutionClassesId()))
	{
		ExtensionIterator* iterator = CreateIterator(point);
		// This is tested before HasValue, so a null iterator does not reach it, and the first
		// failed Append ends the walk.
		Bool complete = iterator != nullptr;
		for (; complete && HasValue(iterator); MoveToNext(iterator))
			complete = ids.Append(*GetIteratorId(iterator)) != nullptr;
		if (iterator)
			FreeIterator(iterator);
		if (!complete)
			return false;
	}
	std::sort(ids.GetFirst(), ids.GetFirst() + ids.GetCount(), &IdLess);
	for (Int index = 0; index < ids.GetCount(); ++index)
	{
		// Looked up afresh for each id: an earlier execution may have removed the extension, and
		// then this one is passed over without making the run fail.
		const Id& id = ids[index];
		ExtensionPoint* point = FindExtensionPoint(ExecutionClassesId());
		const Data* value = point ? FindExtension(point, id) : nullptr;
		ClassImpl* cls = value && executionCalls.getClass ? executionCalls.getClass(*value) : nullptr;
		if (!cls)
			continue;
		const CreatedObject created = executionCalls.create(cls);
		if (created._error || !created._object)
			continue;
		void* execution = created._object;
		AddReference(execution);
		Publish(execution);
		executionCalls.run(execution);
		// Cleared before the runner's own reference goes, so a concurrent cancel finds either a
		// live object or null.
		Publish(nullptr);
		ReleaseObjectRef(execution);
	}
	return true;
}

void CancelExecutions()
{
	// Raised before the look at currentExecution: if nothing is published at that moment, the next
	// execution of this run still finds the flag set.
	cancelRequested.store(true, std::memory_order_relaxed);
	currentLock.Lock();
	void* execution = currentExecution;
	if (execution)
		AddReference(execution);
	currentLock.Unlock();
	if (!execution)
		return;
	// Runs on the cancelling thread, possibly while Run is still busy on the other, so a class
	// with its own Cancel must allow for both at once.
	internal::executionCalls.cancel(execution);
	ReleaseObjectRef(execution);
}

} // namespace tarvo
