// Machines: local-machine objects ("tarvo.LocalMachineClass") and
// MachinesImpl, the implementation of "tarvo.MachinesInterface#1", with the
// machine table, the local machine, the state observable and the data type
// "tarvo.CreateObjectRefFunc". The unique id and "rpc.prefs" are in
// localmachine_prefs.cpp beside this one.
#include "implementation/processes/localmachine_impl.h"

#include <iterator>
#include <new>
#include <utility>

#include "implementation/datatypes/datatypeentry.h"
#include "implementation/datatypes/interfacetype.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/observables/observable_impl.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "memory/memoryglobals.h"
#include "tarvo/classdefinition.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/entity.h"
#include "tarvo/formatstatement.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/machine.h"
#include "tarvo/machineinfo.h"
#include "tarvo/observable.h"
#include "tarvo/observerobject.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/threadservices.h"
#include "tarvo/valuekind.h"
#include "thread/jobinterface.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.MachinesInterface#1";
constexpr const char* MESSAGES_ID = "ObservableMessageReceived";
constexpr const char* STATE_CHANGED_ID = "ObservableMachineStateChanged";
constexpr const char UNKNOWN_COMPUTER[] = "<< unknown >>";
// The flags cleared by RemoveMachine.
constexpr UInt32 TABLE_FLAGS = MACHINESTATE::ADDED | MACHINESTATE::UPDATED;
constexpr UInt32 LOCAL_FLAGS = MACHINESTATE::ADDED | MACHINESTATE::LOCAL;

LocalMachineComponent* ComponentOf(void* data)
{
	return static_cast<LocalMachineComponent*>(data);
}

// Lets null through and otherwise adds one reference that the caller then owns, so optional fields
// can be handed out without a check at each use.
template <typename T>
T* NewReference(T* object)
{
	if (object)
		AddReference(object);
	return object;
}

// "tarvo.CreateObjectRefFunc" ---------------------------------------------------------

constinit DataType createObjectRefFuncType{};
constinit DataTypeEntry createObjectRefFuncEntry{};

// The state observable and the machines ---------------------------------------------

struct StringKeyHash
{
	// OrEmpty makes a null key hash like the empty string. StringKeyEqual maps null the same way,
	// and the two have to agree, or equal keys would land in different places of the table.
	static UInt Hash(const String* key) { return stringInterfaceTable.GetHashCode(OrEmpty(key)); }
};

struct StringKeyEqual
{
	static Bool Equal(const String* a, const String* b)
	{
		return stringInterfaceTable.Compare(OrEmpty(a), OrEmpty(b), COMPAREMODE::RAW, 0, RANGE_TO_END) == 0;
	}
};

// Unique id (one reference) -> machine (one reference, may be null).
using MachineTable = HashMap<String*, MachineObject*, StringKeyHash, StringKeyEqual>;

// Guards the table, the local machine and the state observable.
constinit RWSpinlock machineLock{};
// Holds the machines entered by AddMachine. The local machine is kept apart in localMachine, so a
// lookup by id in this table does not find it unless somebody also entered it here.
MachineTable machineTable;
MachineObject* localMachine = nullptr;
// Owns the state observable; it is created before the observable in StartMachines and released
// after it in DropMachines.
ObserverObject* stateOwner = nullptr;
ObservableObject* stateObservable = nullptr;

ObservableObject* ObservableMachineStateChanged()
{
	machineLock.ReadLock();
	// The reference is taken while the lock is held, because DropMachines swaps the pointer out
	// under the write lock and releases it afterwards. Without that, the observable could go
	// between reading the pointer and counting the reference.
	ObservableObject* observable = NewReference(stateObservable);
	machineLock.ReadUnlock();
	return observable;
}

// Notifies the state observable, if there still is one, with the machine,
// the old and the new state; the outcome is dropped.
void AnnounceStateChange(void* machine, UInt32 oldState, UInt32 newState)
{
	ObservableObject* observable = ObservableMachineStateChanged();
	if (!observable)
		return;
	const DataType* interfaceType = machineInterfaceDeclaration._interfaceType;
	const DataType* stateType = GetDeclaredType(uint32DataType);
	// The entries point at the parameters on this stack frame, in the order machine, old state,
	// new state. The lock is already free here, so observers can call functions that take
	// machineLock; the reference from ObservableMachineStateChanged keeps the observable alive
	// meanwhile.
	const ConstDataPtr arguments[] = {
		{interfaceType ? GetStrongReferenceType(interfaceType) : nullptr, &machine}, {stateType, &oldState}, {stateType, &newState}};
	DataResult ignored;
	observable->Notify(ignored, {arguments, Int(std::size(arguments))});
	ReleaseObjectRef(observable);
}

// The announcement of one change, run on the main thread; it keeps the
// machine alive until it ran.
struct StateChangeJob
{
	// Has to stay the first member: StateJobOf turns a JobInterface pointer into a StateChangeJob
	// pointer by a plain cast.
	JobInterface _job;
	void* _machine;
	UInt32 _old;
	UInt32 _new;
};

StateChangeJob* StateJobOf(JobInterface* job)
{
	return reinterpret_cast<StateChangeJob*>(job);
}

// Gives back the machine reference taken in EnqueueStateChange and ends the job's lifetime. The
// memory is not freed here; its address is returned to the caller instead.
void* DestroyStateChangeJob(JobInterface* job)
{
	StateChangeJob* change = StateJobOf(job);
	ReleaseObjectRef(change->_machine);
	change->~StateChangeJob();
	return change;
}

ErrorInterface* RunStateChangeJob(JobInterface* job, Int)
{
	const StateChangeJob* change = StateJobOf(job);
	AnnounceStateChange(change->_machine, change->_old, change->_new);
	return nullptr;
}

constexpr const char STATE_JOB_NAME[] = "ClosureJob";

// Run to its end rather than cancelled when the queue goes: it only drops
// its machine then, as it finds no observable.
UInt StateChangeJobInformation(JobInterface*, JOBINFORMATION what)
{
	if (what == JOBINFORMATION::NAME)
		return reinterpret_cast<UInt>(STATE_JOB_NAME);
	return what == JOBINFORMATION::FLAGS ? JOBFLAG_RUN_TO_END : 0;
}

constexpr JobOperations stateChangeJobOperations{&DestroyStateChangeJob, &RunStateChangeJob, &StateChangeJobInformation};

// False when the job cannot be made or queued. Without a main-thread queue
// (no thread system) there is nobody to announce to.
Bool EnqueueStateChange(void* machine, UInt32 oldState, UInt32 newState)
{
	JobQueueObject* queue = jobQueueInterfaceTable.GetMainThreadQueue();
	if (!queue)
		return true;
	void* memory = systemMethodTable.Alloc(Int(sizeof(StateChangeJob)), TARVO_SOURCE_LOCATION);
	if (!memory)
		return false;
	auto* job = new (memory) StateChangeJob{{nullptr, &stateChangeJobOperations, {nullptr}}, NewReference(machine), oldState, newState};
	// This reference belongs to the function and is given back by Release below, after Enqueue. It
	// keeps the job valid during the handover, even if the job has already run on the main thread
	// by the time Enqueue returns.
	AddReference(job);
	// The job system is handed the address of the operations field inside the job, not the start
	// of the job, so the two pointers must not be mixed up.
	auto* record = reinterpret_cast<JobRecord*>(&job->_job.operations);
	const Bool queued = threadServicesTable.Enqueue(record, queue) != 0;
	threadServicesTable.Release(record);
	return queued;
}

// The machine's operations ------------------------------------------------------------

String* GetUniqueId(void*)
{
	return GetLocalUniqueId();
}

Result<DataDictionaryRecord*> GetMachineInfo(void*)
{
	Result<DataDictionaryRecord*> info{nullptr, nullptr};
	// An error of the application is not passed on. The caller sees a null dictionary instead and
	// has to check for it, as GetComputerName does for its own request.
	applicationTable.GetMachineInfo(info);
	return {nullptr, info._value};
}

// The factory of the registry entry, or null when there is none.
CreateObjectRefFunc FindInterfaceFactory(const Id& interfaceId)
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(MACHINE_IMPLEMENTATION_FACTORIES));
	const Data* value = point ? extensionPointInterfaceTable.FindExtension(point, interfaceId) : nullptr;
	const void* stored = value ? value->GetTypedPtr(&createObjectRefFuncType) : nullptr;
	return stored ? *static_cast<const CreateObjectRefFunc*>(stored) : nullptr;
}

// Under the interface lock; a first request only.
ErrorMarker CreateInterfaceObject(const Id& interfaceId, void*& object)
{
	const CreateObjectRefFunc factory = FindInterfaceFactory(interfaceId);
	if (!factory)
	{
		String* message = TextBuilder().Add("Error resolving interface '").Add(IdText(interfaceId)).Add("'.").Take();
		const ErrorMarker error = IllegalStateError(TARVO_SOURCE_LOCATION, message);
		if (message)
			ReleaseStringRef(message);
		return error;
	}
	object = factory();
	return nullptr;
}

// Creates the object for an interface id on the first request and hands out the same object from
// then on. The factory runs with the interface lock held, so two first requests cannot both create
// one. A failed creation leaves its entry behind with null, and the factory is not tried again:
// with no factory registered, the first call returns the "Error resolving interface" error and a
// second call for that id returns "Error creating interface".
Result<void*> GetInterface(void* data, const Id& interfaceId)
{
	LocalMachineComponent* self = ComponentOf(data);
	ScopedLock<Spinlock> lock(self->_interfaceLock);
	Bool created = false;
	const auto inserted = self->_interfaces.FindOrInsert(interfaceId, created);
	if (inserted._error)
		return {inserted._error, nullptr};
	void*& object = inserted._node->GetValue();
	if (created)
		if (ErrorMarker error = CreateInterfaceObject(interfaceId, object))
			return {error, nullptr};
	if (!object)
		return {NullptrError(TARVO_SOURCE_LOCATION, GetStringLiteral("Error creating interface")), nullptr};
	// The map keeps its own reference until DestructMachine; the caller gets an additional one.
	return {nullptr, NewReference(object)};
}

UInt32 GetState(void* data)
{
	return ComponentOf(data)->_state.load();
}

// Replaces only the bits in the mask; bits of the value outside it are ignored. With old state
// 101, mask 110 and value 010 (binary), 101 & 001 gives 001, and adding 010 gives 011. An
// unchanged state returns true without an announcement. False means that the announcement could
// not be queued; the state itself has changed by then.
Bool SetState(void* data, UInt32 mask, UInt32 value)
{
	LocalMachineComponent* self = ComponentOf(data);
	UInt32 oldState = self->_state.load();
	UInt32 newState = 0;
	do
	{
		newState = (oldState & ~mask) | (value & mask);
		if (newState == oldState)
			return true;
	} while (!self->_state.compare_exchange_weak(oldState, newState));
	// The new state is already stored here; at this stage of the object model only the
	// announcement is left out.
	if (GetObjectModelState() <= OBJECTMODELSTATE::SHUTTING_DOWN)
		return true;
	return EnqueueStateChange(self->_self, oldState, newState);
}

// The String under "tarvo.machineinfo.computername" (a new reference), or
// the text for an unknown name.
String* GetComputerName()
{
	String* name = nullptr;
	Result<DataDictionaryRecord*> info{nullptr, nullptr};
	applicationTable.GetMachineInfo(info);
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	if (info._value && keyType)
	{
		Result<Data> found{nullptr, Data()};
		dataDictionaryInterfaceTable.GetData(found, info._value, ConstDataPtr{keyType, &machineInfoComputerNameKey});
		const void* value = found._error ? nullptr : found._value.GetTypedPtr(GetStringValueType());
		// The string still belongs to the Data in found, which goes at the end of this block, and
		// the dictionary is released right after. The reference has to be taken before either
		// happens.
		if (value)
			name = NewReference(*static_cast<String* const*>(value));
	}
	if (info._value)
		ReleaseDataDictionaryRef(info._value);
	return name ? name : NewReference(GetStringLiteral(UNKNOWN_COMPUTER));
}

Bool AsksForNameAlone(const FormatStatement* const* format)
{
	if (!format || !*format)
		return false;
	CString* option = nullptr;
	FormatStatement::Get(option, *format, MACHINE_FORMAT_OPTION);
	if (!option)
		return false;
	const char* text = cstringInterfaceTable.GetCharPointer(option)._text;
	// The option must be exactly one character: "N" matches, "Name" and the empty text do not. The
	// comparison comes before the release because text points into the option string.
	const Bool alone = text && text[0] == 'N' && text[1] == 0;
	ReleaseCStringRef(option);
	return alone;
}

// Both ToString entries: the id is shown as far as it is determined.
String*& MachineToString(void*, String*& out, const FormatStatement* const* format)
{
	String* name = GetComputerName();
	String* text = name;
	if (!AsksForNameAlone(format))
	{
		String* id = PeekLocalUniqueId();
		text = TextBuilder().Add(id).Add(": ").Add(name).Take();
		if (id)
			ReleaseStringRef(id);
		ReleaseStringRef(name);
	}
	// On entry out must be null or a string whose reference the caller hands over. It is released
	// only after the new text is finished, and out then owns one reference to the new one.
	if (out)
		ReleaseStringRef(out);
	out = text;
	return out;
}

ObservableObject* ObservableMessageReceived(void* data)
{
	return NewReference(ComponentOf(data)->_messages);
}

// The component's steps ---------------------------------------------------------------

void ConstructMachine(void* data)
{
	// The _self pointer is null at this step, yet InitMachine and SetState rely on it, so it has
	// to be filled in between construction and initialisation.
	LocalMachineComponent* self = new (data) LocalMachineComponent{nullptr, HashMap<Id, void*>(), {}, {0}, nullptr};
	// A missing observable makes the initialisation fail.
	self->_messages = NewRunAllObservable();
}

ErrorMarker InitMachine(void* data)
{
	LocalMachineComponent* self = ComponentOf(data);
	// The machine itself is the owner of its message observable. The cast is valid because the
	// class is defined with observerObjectClass as its superclass.
	return InitOwnedObservable(self->_messages, static_cast<ObserverObject*>(self->_self), MESSAGES_ID);
}

void FreeMachine(void* data)
{
	// Only empties the observable. The reference to it stays until DestructMachine, so
	// ObservableMessageReceived still has a valid pointer in between.
	EmptyOwnObservable(ComponentOf(data)->_messages);
}

void DestructMachine(void* data)
{
	// Has to cope with a machine whose initialisation failed, so _messages may be null here, and
	// so may the object of an interface that could not be created. The objects are released one by
	// one because the map holds bare pointers and does not count references.
	LocalMachineComponent* self = ComponentOf(data);
	if (ObservableObject* messages = std::exchange(self->_messages, nullptr))
		ReleaseObjectRef(messages);
	for (auto& node : self->_interfaces)
		if (void* object = std::exchange(node.GetValue(), nullptr))
			ReleaseObjectRef(object);
	self->_interfaces.Reset();
	self->~LocalMachineComponent();
}

const MethodSlot objectMethods[] = {AsMethodSlot(&MachineToString)};
// Functions are found by their position, so the order and the number have to match the interface
// declaration. MachineToString serves both this table and the one of the object interface.
const MethodSlot machineMethods[] = {
	AsMethodSlot(&GetUniqueId),
	AsMethodSlot(&GetMachineInfo),
	AsMethodSlot(&GetInterface),
	AsMethodSlot(&GetState),
	AsMethodSlot(&SetState),
	AsMethodSlot(&MachineToString),
	AsMethodSlot(&ObservableMessageReceived),
};
static_assert(std::size(machineMethods) == 7);

const ComponentMethods machineBlocks[] = {
	{&objectDeclaration, objectMethods, Int(std::size(objectMethods))},
	{&machineInterfaceDeclaration, machineMethods, Int(std::size(machineMethods))},
};
const ObjectInterfaceDeclaration* const machineInterfaces[] = {&machineInterfaceDeclaration};

ClassDefinition machineClass{};

// MachinesImpl ------------------------------------------------------------------------

MachineObject* GetLocalMachine()
{
	machineLock.ReadLock();
	MachineObject* machine = NewReference(localMachine);
	machineLock.ReadUnlock();
	return machine;
}

void ReleaseArrayElements(ObjectArray& machines)
{
	for (Int i = 0; i < machines.GetCount(); ++i)
		if (machines[i])
			ReleaseObjectRef(machines[i]);
	static_cast<void>(machines.Resize(0));
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// Appends a new reference; false when the array cannot take it.
Bool AppendMachine(ObjectArray& machines, MachineObject* machine)
{
	// The reference is counted only after the array has taken the pointer, so a failed append
	// leaves nothing to undo. The caller holds machineLock, which keeps the machine alive in
	// between.
	if (!machines.Append(static_cast<void*>(machine)))
		return false;
	AddReference(machine);
	return true;
}

// Releases what the array held before, then adds the local machine first and the table's machines
// after it, skipping null entries. A table with two machines and one null entry thus gives three
// elements. Without a local machine the result is empty, even if the table is not. When memory
// runs out, the machines appended so far stay in the array with their references.
ErrorMarker GetMachines(ObjectArray& machines)
{
	ReleaseArrayElements(machines);
	machineLock.ReadLock();
	Bool complete = !localMachine || AppendMachine(machines, localMachine);
	if (localMachine)
		for (auto it = machineTable.begin(); complete && it != machineTable.end(); ++it)
			if (MachineObject* machine = it->GetValue())
				complete = AppendMachine(machines, machine);
	machineLock.ReadUnlock();
	return complete ? nullptr : OutOfMemory();
}

ErrorMarker MachineNotFound(const String* uniqueId)
{
	String* message = TextBuilder().Add("Machine not found: ").Add(uniqueId).Take();
	const ErrorMarker error = IllegalArgumentError(TARVO_SOURCE_LOCATION, message);
	if (message)
		ReleaseStringRef(message);
	return error;
}

Result<MachineObject*> GetMachine(const String* uniqueId)
{
	machineLock.ReadLock();
	const MachineTable::Node* node = machineTable.Find(uniqueId);
	MachineObject* machine = node ? NewReference(node->GetValue()) : nullptr;
	machineLock.ReadUnlock();
	// An entry whose machine is null is reported like a missing one.
	if (!machine)
		return {MachineNotFound(uniqueId), nullptr};
	return {nullptr, machine};
}

// Under the write lock: the machine of the entry (a new reference) after the
// create or update delegate.
Result<MachineObject*> EnterMachine(const String* uniqueId, const DelegateBase& create, const DelegateBase& update)
{
	Bool created = false;
	// The table stores a bare pointer, so the key's reference is taken before the insertion. It
	// passes to the table if a new entry is made; otherwise the table already has an equal key and
	// the extra reference is given back.
	String* key = NewReference(const_cast<String*>(OrEmpty(uniqueId)));
	const auto inserted = machineTable.FindOrInsert(key, created);
	if (!created)
		ReleaseStringRef(key);
	if (inserted._error)
		return {inserted._error, nullptr};
	MachineObject*& entry = inserted._node->GetValue();
	if (!created)
	{
		// Both delegates run while machineLock is held for writing, so they must not call
		// functions here that take this lock. If the update fails, the entry stays in the table
		// with its machine.
		if (ErrorMarker error = MachineUpdateDelegate::Call(update, entry))
			return {error, nullptr};
		return {nullptr, NewReference(entry)};
	}
	const Result<MachineObject*> made = MachineCreateDelegate::Call(create, key);
	if (made._error)
	{
		if (made._value)
			ReleaseObjectRef(made._value);
		// The new entry is still empty and has to go, or the id would stay occupied without a
		// machine. The key is released only after Erase, which still needs its text to find the
		// entry.
		static_cast<void>(machineTable.Erase(key));
		ReleaseStringRef(key);
		return {made._error, nullptr};
	}
	// The reference returned by the delegate becomes the table's; the caller gets a second one.
	entry = made._value;
	return {nullptr, NewReference(entry)};
}

Result<MachineObject*> AddMachine(const String* uniqueId, UInt32 state, const DelegateBase& create, const DelegateBase& update)
{
	// Takes no flag or exactly one of the two; ADDED and UPDATED together are refused.
	if (state != 0 && state != MACHINESTATE::ADDED && state != MACHINESTATE::UPDATED)
		return {IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr), nullptr};
	machineLock.WriteLock();
	const Result<MachineObject*> entered = EnterMachine(uniqueId, create, update);
	machineLock.WriteUnlock();
	if (entered._value)
		static_cast<void>(entered._value->SetState(state, state));
	return entered;
}

// Searches by object, not by id, so it has to walk the table. For a null machine the loop ends at
// once and the call returns an illegal-argument error. The key and the table's reference are
// released outside the lock, since a last release can run the machine's destructor.
ErrorMarker RemoveMachine(MachineObject* machine)
{
	Bool removed = false;
	MachineTable::Node* found = nullptr;
	machineLock.WriteLock();
	for (auto it = machineTable.begin(); machine && it != machineTable.end(); ++it)
		if (it->GetValue() == machine)
		{
			found = it.GetNode();
			break;
		}
	// Read before the erasure, because the node no longer exists afterwards.
	String* key = found ? found->GetKey() : nullptr;
	if (found)
	{
		static_cast<void>(machineTable.Erase(machineTable.Locate(found)));
		removed = true;
	}
	machineLock.WriteUnlock();
	if (key)
		ReleaseStringRef(key);
	if (machine)
		static_cast<void>(machine->SetState(TABLE_FLAGS, 0));
	// The table's reference goes after the state change it may still announce.
	if (removed)
		ReleaseObjectRef(machine);
	return removed ? nullptr : IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
}

// The order of the functions is the order of the interface's method hashes, passed to
// DefineStaticImplementation below; a new function has to be added in the same place in both.
StaticImplementation<MethodSlot[6], 6> machinesImpl{{
													   reinterpret_cast<MethodSlot>(&GetLocalMachine),
													   reinterpret_cast<MethodSlot>(&GetMachines),
													   reinterpret_cast<MethodSlot>(&GetMachine),
													   reinterpret_cast<MethodSlot>(&AddMachine),
													   reinterpret_cast<MethodSlot>(&RemoveMachine),
													   reinterpret_cast<MethodSlot>(&ObservableMachineStateChanged),
												   },
	{}};

constinit DataType machinesInterfaceType{};
constinit ServiceEntityReferences serviceReferences{};

// The start and the end --------------------------------------------------------------

// Empties the table and drops the local machine and the state observable;
// the references go after the lock.
void DropMachines()
{
	machineLock.WriteLock();
	// Moving the table out takes one step under the lock, and the releases can then run without
	// it. Other threads find no local machine or observable from here on, and announcements still
	// queued end without notifying anybody.
	MachineTable dropped(std::move(machineTable));
	MachineObject* local = std::exchange(localMachine, nullptr);
	ObservableObject* observable = std::exchange(stateObservable, nullptr);
	ObserverObject* owner = std::exchange(stateOwner, nullptr);
	machineLock.WriteUnlock();
	for (auto& node : dropped)
	{
		// Each entry gives back two references, one for the machine and one for the key; the
		// machine may be null.
		if (MachineObject* machine = node.GetValue())
			ReleaseObjectRef(machine);
		ReleaseStringRef(node.GetKey());
	}
	dropped.Reset();
	if (observable)
	{
		// Emptied before its release, because others may still hold references to the observable,
		// and while its owner is still alive.
		EmptyOwnObservable(observable);
		ReleaseObjectRef(observable);
	}
	if (owner)
		ReleaseObjectRef(owner);
	if (local)
		ReleaseObjectRef(local);
	ForgetLocalUniqueId();
}

// Creates the owner, the state observable and the local machine in this order, each step needing
// the previous one. If a later step fails, the owner and the observable are stored nevertheless,
// so that DropMachines can release them, and localMachine is set to null.
Bool StartMachines()
{
	Result<void*> owner{nullptr, nullptr};
	CreateObserverObject(owner);
	if (owner._error)
		return false;
	const Result<ObservableObject*> observable = CreateObservable(observableCombinerRunAllComponent);
	ErrorMarker error = observable._error;
	if (!error)
		error = InitOwnedObservable(observable._value, static_cast<ObserverObject*>(owner._value), STATE_CHANGED_ID);
	// After an earlier error no machine is made; the error is carried on in its place and makes
	// the start fail below.
	const Result<void*> local = error ? Result<void*>{error, nullptr} : NewObjectOf(machineClass._class);
	machineLock.WriteLock();
	MachineObject* previous = std::exchange(localMachine, static_cast<MachineObject*>(local._value));
	stateObservable = observable._value;
	stateOwner = static_cast<ObserverObject*>(owner._value);
	machineLock.WriteUnlock();
	if (previous)
		ReleaseObjectRef(previous);
	if (local._error)
		return false;
	// Comes after the observable is stored, because the announcement looks it up when it runs.
	// This is the local machine's first state change, from no flags to ADDED and LOCAL.
	static_cast<void>(static_cast<MachineObject*>(local._value)->SetState(LOCAL_FLAGS, LOCAL_FLAGS));
	return true;
}

// The superclass and the observables start before the class is built, the
// job services before the local machine's first change is queued; the
// registries and the application serve calls only.
constexpr UsedEntity START_ENTITIES[] = {
	{true, "tarvo.ClassInterface#1", "tarvo/objectbase"},
	{false, "tarvo.ObserverObjectClass", "tarvo/observerobject"},
	{false, "tarvo.ObservableClass", "tarvo/observable"},
	{false, "tarvo.ObservableCombinerRunAllComponent", "tarvo/observable"},
	{true, "tarvo.ObservableStaticInterface#1", "tarvo/observable"},
	{true, "tarvo.WeakRefServices#1", "tarvo/weakrefservices"},
	{false, "tarvo.DataTypes:tarvo.UInt32", "tarvo/datatype"},
	{true, "tarvo.JobQueueInterface#1", "tarvo/jobqueue"},
	{true, "tarvo.ThreadServices#1", "tarvo/threadservices"},
};
constexpr UsedEntity CALL_ENTITIES[] = {
	{true, "tarvo.Application#1", "tarvo/system"},
	{true, "tarvo.UuidInterface#1", "tarvo/uuid"},
	{true, "tarvo.DataDictionaryInterface#1", "tarvo/datadictionary"},
};
constinit EntityReference startReferences[std::size(START_ENTITIES)]{};
constinit EntityReference callReferences[std::size(CALL_ENTITIES)]{};
constinit InitializationEntity initialization{};

// The variable exists for its initialiser, which registers the data type, the component, the
// class, the interface implementation and the start and end functions while static objects are
// being initialised. The work that needs running services is left to StartMachines.
const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/machine", &PRIVATE_TARVO_UNIT);
	ReferenceUsedEntities(startReferences, START_ENTITIES, &PRIVATE_TARVO_UNIT);
	ReferenceUsedEntities(callReferences, CALL_ENTITIES, &PRIVATE_TARVO_UNIT, true);
	createObjectRefFuncType._id = Id("tarvo.CreateObjectRefFunc");
	createObjectRefFuncType._size = Int(sizeof(CreateObjectRefFunc));
	createObjectRefFuncType._alignment = Int(alignof(CreateObjectRefFunc));
	// A factory is a bare function pointer, so the type is handled like a plain number: copied and
	// compared bit by bit, zero when empty, with nothing to destroy. Borrowing the operations of
	// uInt64 relies on pointers being 64 bits wide.
	createObjectRefFuncType._flags = VALUEKIND::BOX_INLINE | VALUEKIND::ZERO_INIT | VALUEKIND::NO_DESTRUCT | VALUEKIND::BITWISE_COPY |
		VALUEKIND::BITWISE_EQUAL;
	createObjectRefFuncType._operations = builtintypes::uInt64;
	createObjectRefFuncType.InstallDefaultOperations();
	DefineDataTypeEntry(&createObjectRefFuncEntry, &createObjectRefFuncType, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineKernelComponent(localMachineComponent, LOCAL_MACHINE_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructMachine, &DestructMachine, &InitMachine, &FreeMachine, &CopyNotImplemented<&localMachineComponent>},
		Int(sizeof(LocalMachineComponent)), Int(alignof(LocalMachineComponent)), machineInterfaces, machineBlocks,
		Int(std::size(machineBlocks)));
	// The class refers to the component defined just above, and its superclass is what lets a
	// machine act as the owner of an observable in InitMachine.
	DefineClass(machineClass, LOCAL_MACHINE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &localMachineComponent, &observerObjectClass);
	DefineStaticImplementation(machinesImpl,
		{INTERFACE_ID, "tarvo.MachinesInterface", "MachinesImpl", 0, &BuildServiceInterfaceType, &machinesInterfaceType, nullptr, nullptr},
		machinesInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineInitialization(&initialization, TARVO_UNIT_PATH, &StartMachines, &DropMachines, &PRIVATE_TARVO_UNIT);
	return true;
}();

// What is left at process exit: the type's owned data and the entry's id.
struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&createObjectRefFuncEntry);
		createObjectRefFuncType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

ComponentDefinition localMachineComponent{};

LocalMachineComponent* LocalMachineOf(const void* object)
{
	return object ? TryFindComponentData<LocalMachineComponent>(object, &localMachineComponent) : nullptr;
}

// Gives out the same type object that FindInterfaceFactory asks for, so a factory has to be stored
// under this type to be found there. It is static and carries no reference to release.
const DataType* GetCreateObjectRefFuncType()
{
	return &createObjectRefFuncType;
}

} // namespace tarvo
