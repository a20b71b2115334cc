// Function objects ("tarvo.FunctionBaseClass"): the callable an observable
// calls for one observer, directly or as a "ClosureJob" on a job queue.
#include <cstring>
#include <new>
#include <utility>

#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/observables/observable_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/system.h"
#include "tarvo/threadservices.h"
#include "tarvo/weakrefservices.h"
#include "thread/jobinterface.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr SourceLocation JOB_LOCATION{"observable_impl", 1204, nullptr};
constexpr SourceLocation ARGUMENTS_LOCATION{"observable_impl", 1180, nullptr};
constexpr SourceLocation ENQUEUE_LOCATION{"observable_impl", 1212, nullptr};
// Any kind without a class of its own makes an UnknownErrorObject error.
constexpr ErrorKind UNKNOWN_ERROR_KIND = 5;

// A copy of the callable through its manager; false (the copy left empty)
// when the manager refuses.
Bool CopyCallable(DelegateBase& destination, DelegateBase& source)
{
	destination._payload[0] = source._payload[0];
	destination._payload[1] = source._payload[1];
	if (!source._manager)
	{
		memcpy(destination._storage, source._storage, sizeof(source._storage));
		return true;
	}
	destination._manager = source._manager;
	if (source._manager(&destination, &source, DelegateBase::OPERATION::COPY) == 0)
	{
		destination._payload[0] = destination._payload[1] = nullptr;
		destination._manager = nullptr;
		return false;
	}
	return true;
}

// The job made for one queued call: its own copies of the callable and of
// every argument, which the descriptors point at.
struct ClosureJob
{
	JobInterface _job;
	FunctionInvoker _invoker;
	DelegateBase _callable;
	BaseArray<ConstDataPtr> _descriptors;
	BaseArray<Data> _copies;
};

ClosureJob* JobOf(JobInterface* job)
{
	return reinterpret_cast<ClosureJob*>(job);
}

void* DestroyClosureJob(JobInterface* job)
{
	// The copies go first (last argument first), then the arrays, then the callable.
	ClosureJob* closure = JobOf(job);
	closure->~ClosureJob();
	return closure;
}

ErrorInterface* RunClosureJob(JobInterface* job, Int)
{
	ClosureJob* closure = JobOf(job);
	DataResult result;
	if (closure->_invoker)
		closure->_invoker(result, closure->_callable, {closure->_descriptors.GetFirst(), closure->_descriptors.GetCount()});
	// A queued observer's outcome has nobody to go to.
	return nullptr;
}

constexpr const char CLOSURE_JOB_NAME[] = "ClosureJob";

UInt ClosureJobInformation(JobInterface*, JOBINFORMATION what)
{
	if (what == JOBINFORMATION::NAME)
		return reinterpret_cast<UInt>(CLOSURE_JOB_NAME);
	if (what == JOBINFORMATION::FLAGS)
		return JOBFLAG_REPORT_EARLY_CANCELLATION | JOBFLAG_RUN_TO_END;
	return 0;
}

constexpr JobOperations closureJobOperations{&DestroyClosureJob, &RunClosureJob, &ClosureJobInformation};

JobRecord* RecordOf(ClosureJob* closure)
{
	return reinterpret_cast<JobRecord*>(&closure->_job.operations);
}

FunctionBaseComponent* ComponentOf(void* data)
{
	return static_cast<FunctionBaseComponent*>(data);
}

void ConstructFunctionBase(void* data)
{
	new (data) FunctionBaseComponent();
}

void DestructFunctionBase(void* data)
{
	FunctionBaseComponent* self = ComponentOf(data);
	if (self->_observer)
		WeakRefServices::Reset(&self->_observer);
	if (self->_owner)
		WeakRefServices::Reset(&self->_owner);
	if (JobQueueObject* queue = std::exchange(self->_queue, nullptr))
		ReleaseJobQueueRef(queue);
	self->~FunctionBaseComponent();
}

void TakeCallable(FunctionBaseComponent* self, FunctionInvoker invoker, DelegateBase* callable)
{
	self->_invoker = invoker;
	if (callable && callable != &self->_callable)
		self->_callable = std::move(*callable);
}

ErrorMarker Init(void* data, FunctionInvoker invoker, DelegateBase* callable)
{
	FunctionBaseComponent* self = ComponentOf(data);
	TakeCallable(self, invoker, callable);
	if (JobQueueObject* queue = std::exchange(self->_queue, nullptr))
		ReleaseJobQueueRef(queue);
	return nullptr;
}

ErrorMarker InitQueued(void* data, FunctionInvoker invoker, DelegateBase* callable, JobQueueObject* queue)
{
	FunctionBaseComponent* self = ComponentOf(data);
	TakeCallable(self, invoker, callable);
	if (queue != self->_queue)
	{
		if (queue)
			AddReference(queue);
		if (JobQueueObject* old = std::exchange(self->_queue, queue))
			ReleaseJobQueueRef(old);
	}
	return nullptr;
}

void Set(void* data, ObserverObject* owner, ObserverObject* observer)
{
	FunctionBaseComponent* self = ComponentOf(data);
	AssignWeakTarget(&self->_owner, owner);
	AssignWeakTarget(&self->_observer, observer);
	self->_observerAddress = observer;
}

ObserverObject* GetOwner(void* data)
{
	return static_cast<ObserverObject*>(WeakRef::Get(&ComponentOf(data)->_owner));
}

ObserverObject* GetObserver(void* data)
{
	return static_cast<ObserverObject*>(WeakRef::Get(&ComponentOf(data)->_observer));
}

ObserverObject* GetObserverPointer(void* data)
{
	return ComponentOf(data)->_observerAddress;
}

// Copies of every argument and their descriptors; nothing is kept on failure.
ErrorMarker CopyArguments(const NotifyArguments& arguments, BaseArray<Data>& copies, BaseArray<ConstDataPtr>& descriptors)
{
	// Both arrays get their final size first: a descriptor points into the
	// copies, which must not move afterwards.
	if (!copies.EnsureCapacity(arguments._count) || !descriptors.EnsureCapacity(arguments._count))
		return CreateErrorAtLocation(&ARGUMENTS_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	for (Int i = 0; i < arguments._count; ++i)
	{
		const ConstDataPtr& argument = arguments._values[i];
		Data* copy = copies.Append();
		if (argument._type)
			if (ErrorMarker error = copy->Set(argument._type, argument._value))
				return error;
		descriptors.Append(ConstDataPtr{argument._type, argument._type ? copy->GetTypedPtr(argument._type) : nullptr});
	}
	return nullptr;
}

// The queued form: the callable runs later, on the queue, with copies.
ErrorMarker EnqueueClosure(FunctionBaseComponent* self, const NotifyArguments& arguments)
{
	BaseArray<Data> copies;
	BaseArray<ConstDataPtr> descriptors;
	if (ErrorMarker error = CopyArguments(arguments, copies, descriptors))
		return error;
	DelegateBase callable;
	if (!CopyCallable(callable, self->_callable))
		return CreateErrorAtLocation(&ARGUMENTS_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	void* memory = systemMethodTable.Alloc(Int(sizeof(ClosureJob)), &JOB_LOCATION);
	if (!memory)
		return CreateErrorAtLocation(&JOB_LOCATION, UNKNOWN_ERROR_KIND);
	auto* closure = new (memory) ClosureJob{{nullptr, &closureJobOperations, {nullptr}}, self->_invoker, std::move(callable),
		std::move(descriptors), std::move(copies)};
	AddReference(closure);
	JobRecord* record = RecordOf(closure);
	// The queue answers 1 when it took the job. A refused job would be lost
	// without a word: it goes with our release and the call fails.
	const Int enqueued = threadServicesTable.Enqueue(record, self->_queue);
	threadServicesTable.Release(record);
	return enqueued ? nullptr : CreateErrorAtLocation(&ENQUEUE_LOCATION, ERRORKIND::ILLEGAL_STATE);
}

void Execute(void* data, DataResult& result, const NotifyArguments& arguments)
{
	FunctionBaseComponent* self = ComponentOf(data);
	result._error = nullptr;
	result._value.Reset();
	if (self->_queue)
	{
		result._error = EnqueueClosure(self, arguments);
		return;
	}
	if (!self->_invoker)
	{
		result._error = PrivateGetNullReturnError(0);
		return;
	}
	self->_invoker(result, self->_callable, arguments);
}

const MethodSlot functionBaseMethods[] = {
	reinterpret_cast<MethodSlot>(&Init),
	reinterpret_cast<MethodSlot>(&InitQueued),
	reinterpret_cast<MethodSlot>(&Set),
	reinterpret_cast<MethodSlot>(&GetOwner),
	reinterpret_cast<MethodSlot>(&GetObserver),
	reinterpret_cast<MethodSlot>(&GetObserverPointer),
	reinterpret_cast<MethodSlot>(&Execute),
};

const ComponentMethods functionBaseBlock[] = {{&functionBaseInterfaceDeclaration, functionBaseMethods, 7}};

const ObjectInterfaceDeclaration* const functionBaseInterfaces[] = {&functionBaseInterfaceDeclaration};

} // namespace

ComponentDefinition functionBaseComponent{};

namespace
{

ClassDefinition functionBaseClassDefinition{};

const bool functionBaseRegistered = [] {
	DefineKernelComponent(functionBaseComponent, "tarvo.FunctionBaseClass", &PRIVATE_TARVO_UNIT,
		{&ConstructFunctionBase, &DestructFunctionBase, nullptr, nullptr, &CopyNotImplemented<&functionBaseComponent>},
		Int(sizeof(FunctionBaseComponent)), Int(alignof(FunctionBaseComponent)), functionBaseInterfaces, functionBaseBlock);
	DefineClass(functionBaseClassDefinition, "tarvo.FunctionBaseClass", &PRIVATE_TARVO_UNIT, 0, &functionBaseComponent, nullptr);
	return true;
}();

} // namespace

} // namespace tarvo
