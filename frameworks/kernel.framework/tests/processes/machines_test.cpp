// The machines on a started kernel: the registrations, the local machine and
// its state announcements, the table of added machines, the interface
// objects made on demand and the text form.
#include <string>
#include <vector>

#include "implementation/objectmodel/extensionpoint.h"
#include "objectmodel/kernelunit.h"
#include "processes/machinefixture.h"
#include "tarvo/formatstatement.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/observerobject.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::machinetest
{
namespace
{

// Exercises the machines table and single machine objects on the kernel that the base fixture
// provides, checking states, errors, references and announcements. A state change is queued as a
// job and reaches _changes only when a test calls ServeMainQueue. Tests that want only their own
// changes therefore serve the queue once before ObserveStateChanges and again after acting.
// Machines and interface objects come back with a reference that the test must release, which
// decides the outcome where weak references are checked. Factories go in through RegisterFactory,
// and the destructor takes them out again.
class MachinesTest : public MachineFixture
{
protected:
	// Removes the factories this test added, so their ids are free again afterwards. A derived
	// destructor runs before its base's, so whatever the base fixture ends in its own destructor
	// is still there.
	~MachinesTest() override
	{
		for (const Id& id : _factories)
			RemoveExtension(FindExtensionPoint(Id(MACHINE_IMPLEMENTATION_FACTORIES)), id);
	}

	// Wraps the function pointer in a Data of the registered type and adds it under the id. The id
	// is remembered last, so the destructor removes only what was really added. A failing ASSERT
	// leaves this helper, not the test that called it.
	void RegisterFactory(const char* id, CreateObjectRefFunc factory)
	{
		Data value;
		ASSERT_EQ(value.Set(GetCreateObjectRefFuncType(), &factory), nullptr);
		ASSERT_EQ(AddExtension(FindExtensionPoint(Id(MACHINE_IMPLEMENTATION_FACTORIES)), Id(id), value), nullptr);
		_factories.emplace_back(id);
	}

	// The machine's own ToString with one format option. A null option passes no statement at all,
	// which is a different case from a statement with an unknown option.
	static std::string Text(MachineObject* machine, const char* option)
	{
		FormatStatement* statement = nullptr;
		if (option)
		{
			FormatStatement::Create(statement);
			CString* value = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
			EXPECT_EQ(cstringInterfaceTable.SetChars(value, option, Int(strlen(option))), nullptr);
			EXPECT_EQ(FormatStatement::Set(statement, MACHINE_FORMAT_OPTION, value), nullptr);
		}
		String* text = nullptr;
		machine->ToString(text, statement);
		if (statement)
			FormatStatement::Free(statement);
		return TakeUtf8(text);
	}

	// The object's own ToString of "tarvo.Object#1".
	static std::string ObjectText(MachineObject* machine)
	{
		String* text = nullptr;
		// The generic call takes the address of its argument, so "no statement" is a pointer to a
		// null pointer, not a null pointer itself.
		const FormatStatement* const none = nullptr;
		CallObjectMethod<ObjectMethods::ToStringMethod>(machine, objectDeclaration, ObjectMethods::TO_STRING, text, &none);
		return TakeUtf8(text);
	}

	std::vector<Id> _factories;
};

TEST_F(MachinesTest, TheRegistrationsAreFoundByTheirIds)
{
	EXPECT_TRUE(IsBindingInitialized(machinesInterfaceBinding));
	EXPECT_NE(FindExtension(FindExtensionPoint(Id("tarvo.Classes")), Id(LOCAL_MACHINE_CLASS_ID)), nullptr);
	const Data* type = FindExtension(FindExtensionPoint(Id("tarvo.DataTypes")), Id("tarvo.CreateObjectRefFunc"));
	ASSERT_NE(type, nullptr);
	// The type describes the function pointer itself: eight bytes on a 64-bit platform.
	EXPECT_EQ(GetCreateObjectRefFuncType()->_size, 8);

	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	ASSERT_NE(local, nullptr);
	EXPECT_STREQ(ClassImpl::Of(local)->_id.GetCString(), LOCAL_MACHINE_CLASS_ID);
	EXPECT_NE(FindInterfaceBlock(local, observerObjectInterfaceDeclaration), nullptr);
	EXPECT_NE(FindInterfaceBlock(local, machineInterfaceDeclaration), nullptr);
	ObservableObject* messages = local->ObservableMessageReceived();
	ASSERT_NE(messages, nullptr);
	EXPECT_EQ(messages->GetObservableId(), Id("ObservableMessageReceived"));
	EXPECT_EQ(messages->GetOwner(), static_cast<void*>(local));
	ReleaseObjectRef(messages);
	Result<DataDictionaryRecord*> info = local->GetMachineInfo();
	EXPECT_EQ(info._error, nullptr);
	EXPECT_EQ(info._value, nullptr) << "the application's dictionary, here none";

	const CreatedObject copy = CloneObject(local);
	EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration)) << "a copy is refused";
	ReleaseObjectRef(local);
}

TEST_F(MachinesTest, TheLocalMachineHasStateTenAndIsTheOnlyMachine)
{
	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	ASSERT_NE(local, nullptr);
	// Ten is 8 + 2. The 2 is also a flag that AddMachine accepts; the 8 is refused there.
	EXPECT_EQ(local->GetState(), 10u);
	ObjectArray machines;
	// An element from before is released and dropped.
	ASSERT_NE(machines.Append(static_cast<void*>(NewMachine())), nullptr);
	EXPECT_EQ(machinesInterfaceTable.GetMachines(machines), nullptr);
	ASSERT_EQ(machines.GetCount(), 1);
	EXPECT_EQ(machines[0], static_cast<void*>(local));
	ReleaseObjectRef(machines[0]);
	machines.Free();
	ReleaseObjectRef(local);
}

TEST_F(MachinesTest, TheStartIsAnnouncedOnceWhenTheMainThreadServes)
{
	// The queue is deliberately not served first, because the start announcement under test is
	// still waiting in it.
	ObserveStateChanges();
	EXPECT_TRUE(_changes.empty()) << "nothing before the main thread serves its queue";
	ServeMainQueue();
	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	ASSERT_EQ(_changes.size(), 1u);
	// One change straight from 0 to 10, not one for each bit.
	EXPECT_EQ(_changes[0], (StateChange{local, 0, 10}));
	ServeMainQueue();
	EXPECT_EQ(_changes.size(), 1u);
	ReleaseObjectRef(local);
}

TEST_F(MachinesTest, SetStateReplacesTheMaskedBitsAndAnnouncesEachChangeInOrder)
{
	// Delivers the local machine's start now; otherwise it would be the first entry in _changes.
	ServeMainQueue();
	ObserveStateChanges();
	MachineObject* machine = NewMachine();
	ASSERT_NE(machine, nullptr);
	struct Case
	{
		UInt32 _mask, _value, _expected;
	};
	// From 0: each row starts where the one before ended.
	const Case cases[] = {{0xF, 0x5, 0x5}, {0x4, 0x0, 0x1}, {0x0, 0xFF, 0x1}, {0x1, 0x1, 0x1}, {0xF0, 0x3C, 0x31}, {0xFFFFFFFF, 0, 0}};
	std::vector<StateChange> expected;
	UInt32 state = 0;
	for (const Case& c : cases)
	{
		// The new state is the old one without the masked bits, plus the value's masked bits. In
		// the fifth row 0x1 keeps its 1, and 0x3C under 0xF0 gives 0x30, together 0x31. A mask of
		// 0 changes nothing, and the call still returns true.
		EXPECT_TRUE(machine->SetState(c._mask, c._value));
		EXPECT_EQ(machine->GetState(), c._expected) << c._mask << " " << c._value;
		// The third and fourth rows end where they began, so six calls leave four announcements: 0
		// to 5, 5 to 1, 1 to 0x31 and 0x31 to 0.
		if (c._expected != state)
			expected.push_back({machine, state, c._expected});
		state = c._expected;
	}
	// SetState calls no observer itself, even on the thread that later serves the queue.
	EXPECT_TRUE(_changes.empty());
	ServeMainQueue();
	EXPECT_EQ(_changes, expected) << "one announcement per change, none for a change of nothing";
	ReleaseObjectRef(machine);
}

TEST_F(MachinesTest, AQueuedAnnouncementKeepsItsMachine)
{
	ServeMainQueue();
	ObserveStateChanges();
	MachineObject* machine = NewMachine();
	ASSERT_TRUE(machine->SetState(1, 1));
	// Gives up the test's only reference while the job is still queued, so the job must hold one
	// of its own.
	ReleaseObjectRef(machine);
	ServeMainQueue();
	ASSERT_EQ(_changes.size(), 1u);
	// Only the number is compared, since the machine may be gone once its job has run.
	EXPECT_EQ(_changes[0]._new, 1u);
}

TEST_F(MachinesTest, AJobThatCannotBeMadeLeavesTheStateChangedAndUnannounced)
{
	ServeMainQueue();
	ObserveStateChanges();
	MachineObject* machine = NewMachine();
	{
		// The refusal lasts for this block only, so the SetState after it can make its job again.
		const AllocationRefusal refusal(1, true);
		// False means that the announcement could not be queued, not that the state stayed as it
		// was.
		EXPECT_FALSE(machine->SetState(3, 3));
		EXPECT_TRUE(AllocationRefusal::WasRefused());
	}
	EXPECT_EQ(machine->GetState(), 3u) << "the state changed all the same";
	// Clears bit 1 of 3, which leaves 2. The announcement names 3 as the old state although no
	// observer was ever told of 3.
	EXPECT_TRUE(machine->SetState(1, 0));
	ServeMainQueue();
	EXPECT_EQ(_changes, (std::vector<StateChange>{{machine, 3, 2}})) << "only the change whose job was made";
	ReleaseObjectRef(machine);
}

// The unit's free entry, as the kernel's end runs it.
void RunMachinesFreeEntry()
{
	const TranslationUnitEntity* unit = testing::FindKernelUnit("localmachine_impl");
	ASSERT_NE(unit, nullptr);
	const InitializationEntity* entry = nullptr;
	// The walk does not stop at a match, so the last initialization entity in the unit's list is
	// the one used.
	for (const EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
		if (entity->_kind == EntityBase::KIND::INITIALIZATION)
			entry = static_cast<const InitializationEntity*>(entity);
	ASSERT_NE(entry, nullptr);
	ASSERT_NE(entry->_shutdown, nullptr);
	entry->_shutdownInvoker(entry->_shutdown);
}

// The main thread's queue is served only here: the local machine's start
// and an added machine's change are still queued when the entry runs.
TEST_F(MachinesTest, AChangeStillQueuedAtTheFreeEntryKeepsItsMachineAndAnnouncesNothing)
{
	ObserveStateChanges();
	MachineObject* made = NewMachine();
	const auto create = MachineCreateDelegate::Make([made](const String*) -> Result<MachineObject*> {
		// The result carries a reference of its own, beside the one the test keeps in made.
		AddReference(made);
		return {nullptr, made};
	});
	String* id = MakeText("queued");
	const Result<MachineObject*> added = machinesInterfaceTable.AddMachine(id, 2, create, MachineUpdateDelegate());
	ASSERT_EQ(added._value, made) << MessageOf(added._error);
	ReleaseObjectRef(added._value);
	ReleaseStringRef(id);
	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	// Weak references show whether a machine lives without keeping it alive. With the test's own
	// references released below, only the kernel's side can still hold the two machines.
	WeakRefSlot machines[2] = {};
	ASSERT_TRUE(WeakRefServices::Set(&machines[0], local));
	ASSERT_TRUE(WeakRefServices::Set(&machines[1], made));
	ReleaseObjectRef(local);
	ReleaseObjectRef(made);

	RunMachinesFreeEntry();
	// The table still answers after the entry has run, with null for both the observable and the
	// local machine.
	EXPECT_EQ(machinesInterfaceTable.ObservableMachineStateChanged(), nullptr);
	EXPECT_EQ(machinesInterfaceTable.GetLocalMachine(), nullptr);
	for (const WeakRefSlot& slot : machines)
	{
		// Get returns a counted reference when the machine lives. Without the release below, the
		// machine would outlive its job and the later null check would fail.
		void* alive = WeakRef::Get(&slot);
		EXPECT_NE(alive, nullptr) << "its queued change holds the machine";
		if (alive)
			ReleaseObjectRef(alive);
	}
	// The jobs still run although their observable is gone: they tell nobody and drop their
	// machines.
	ServeMainQueue();
	EXPECT_TRUE(_changes.empty());
	for (WeakRefSlot& slot : machines)
	{
		EXPECT_EQ(WeakRef::Get(&slot), nullptr) << "dropped with the job that ran";
		WeakRefServices::Reset(&slot);
	}
}

TEST_F(MachinesTest, AddMachineRefusesOtherStatesBeforeAnyDelegate)
{
	int calls = 0;
	const auto create = MachineCreateDelegate::Make([&](const String*) -> Result<MachineObject*> {
		++calls;
		return {nullptr, nullptr};
	});
	const auto update = MachineUpdateDelegate::Make([&](MachineObject*) -> ErrorMarker {
		++calls;
		return nullptr;
	});
	String* id = MakeText("m1");
	// Elsewhere in these tests 0, 2 and 4 are accepted. 5 is 4 + 1, so an accepted flag does not
	// excuse a bit that is not.
	for (const UInt32 state : {1u, 5u, 8u})
	{
		const Result<MachineObject*> added = machinesInterfaceTable.AddMachine(id, state, create, update);
		EXPECT_TRUE(IsErrorOf(added._error, illegalArgumentErrorInterfaceDeclaration)) << state;
		EXPECT_EQ(MessageOf(added._error), "<none>");
		EXPECT_EQ(added._value, nullptr);
	}
	EXPECT_EQ(calls, 0);
	// A refused call leaves no entry behind under the id.
	EXPECT_TRUE(IsErrorOf(machinesInterfaceTable.GetMachine(id)._error, illegalArgumentErrorInterfaceDeclaration));
	ReleaseStringRef(id);
}

TEST_F(MachinesTest, AddMachineCreatesOnceThenUpdatesAndTheFlagsAccumulate)
{
	std::vector<std::string> created;
	std::vector<void*> updated;
	// The delegates run under the table's lock: the machine is made before.
	MachineObject* made = NewMachine();
	const auto create = MachineCreateDelegate::Make([&](const String* id) -> Result<MachineObject*> {
		// TakeUtf8 uses up a reference and the id is only lent to the delegate, so one is added
		// first.
		AddReference(const_cast<String*>(id));
		created.push_back(TakeUtf8(const_cast<String*>(id)));
		AddReference(made);
		return {nullptr, made};
	});
	const auto update = MachineUpdateDelegate::Make([&](MachineObject* machine) -> ErrorMarker {
		updated.push_back(machine);
		return nullptr;
	});
	String* id = MakeText("machine-1");
	const Result<MachineObject*> first = machinesInterfaceTable.AddMachine(id, 2, create, update);
	ASSERT_EQ(first._error, nullptr) << MessageOf(first._error);
	EXPECT_EQ(first._value, made);
	EXPECT_EQ(made->GetState(), 2u);
	// The id is known now, so only update runs, on the machine that create returned the first
	// time.
	const Result<MachineObject*> second = machinesInterfaceTable.AddMachine(id, 4, create, update);
	ASSERT_EQ(second._error, nullptr);
	EXPECT_EQ(second._value, made);
	EXPECT_EQ(created, std::vector<std::string>{"machine-1"});
	EXPECT_EQ(updated, std::vector<void*>{made});
	// The new flag is added to the old one: 2 | 4 is 6.
	EXPECT_EQ(made->GetState(), 6u);

	const Result<MachineObject*> found = machinesInterfaceTable.GetMachine(id);
	EXPECT_EQ(found._value, made);
	ObjectArray machines;
	EXPECT_EQ(machinesInterfaceTable.GetMachines(machines), nullptr);
	ASSERT_EQ(machines.GetCount(), 2);
	EXPECT_EQ(machines[1], static_cast<void*>(made)) << "the local machine first, then the table";
	for (Int i = 0; i < machines.GetCount(); ++i)
		ReleaseObjectRef(machines[i]);
	machines.Free();

	EXPECT_EQ(machinesInterfaceTable.RemoveMachine(made), nullptr);
	// Removal clears both flags, 6 to 0. The object itself lives on through the references the
	// test still holds.
	EXPECT_EQ(made->GetState(), 0u);
	EXPECT_TRUE(IsErrorOf(machinesInterfaceTable.GetMachine(id)._error, illegalArgumentErrorInterfaceDeclaration));
	EXPECT_TRUE(IsErrorOf(machinesInterfaceTable.RemoveMachine(made), illegalArgumentErrorInterfaceDeclaration)) << "no longer in the table";
	// Each of the three results brought its own reference, apart from the one in made.
	for (MachineObject* machine : {first._value, second._value, found._value})
		ReleaseObjectRef(machine);
	ReleaseObjectRef(made);
	ReleaseStringRef(id);
}

TEST_F(MachinesTest, ACreateErrorRemovesTheEntryAndAnEmptyMachineIsNoError)
{
	int creates = 0;
	const auto failing = MachineCreateDelegate::Make([&](const String*) -> Result<MachineObject*> {
		++creates;
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, 9), nullptr};
	});
	const auto empty = MachineCreateDelegate::Make([&](const String*) -> Result<MachineObject*> {
		++creates;
		return {nullptr, nullptr};
	});
	const MachineUpdateDelegate none;
	String* id = MakeText("gone");
	EXPECT_TRUE(IsErrorOf(machinesInterfaceTable.AddMachine(id, 0, failing, none)._error, unknownErrorInterfaceDeclaration));
	// Neither an error nor a machine comes back, so a caller has to check the value as well as the
	// error.
	const Result<MachineObject*> added = machinesInterfaceTable.AddMachine(id, 0, empty, none);
	EXPECT_EQ(creates, 2) << "the failed entry was removed, so the id is new again";
	EXPECT_EQ(added._error, nullptr);
	EXPECT_EQ(added._value, nullptr);
	const Result<MachineObject*> found = machinesInterfaceTable.GetMachine(id);
	EXPECT_EQ(MessageOf(found._error), "Machine not found: gone") << "an entry without machine is not found";
	ReleaseStringRef(id);
}

TEST_F(MachinesTest, TheLocalMachineIsNeitherFoundNorRemovedButLosesItsFlags)
{
	MachineObject* local = machinesInterfaceTable.GetLocalMachine();
	const std::string id = UniqueIdOf(local);
	ASSERT_EQ(id.size(), 36u);
	String* text = MakeText(id.c_str());
	const Result<MachineObject*> found = machinesInterfaceTable.GetMachine(text);
	EXPECT_TRUE(IsErrorOf(found._error, illegalArgumentErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(found._error), "Machine not found: " + id);
	const ErrorMarker removed = machinesInterfaceTable.RemoveMachine(local);
	EXPECT_TRUE(IsErrorOf(removed, illegalArgumentErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(removed), "<none>");
	// The removal is refused, yet it has already cleared the 2 of the initial 10, leaving 8.
	EXPECT_EQ(local->GetState(), 8u);
	ReleaseStringRef(text);
	ReleaseObjectRef(local);
}

// Factories are plain function pointers and cannot capture a test's local counter, so the count
// lives here and a test that reads it sets it to 0 first.
int factoryCalls = 0;

void* MakeObserverObject()
{
	// An error from the creation is not passed on, because a factory can answer only with an
	// object or null.
	++factoryCalls;
	Result<void*> made{nullptr, nullptr};
	CreateObserverObject(made);
	return made._value;
}

void* MakeNothing()
{
	++factoryCalls;
	return nullptr;
}

TEST_F(MachinesTest, GetInterfaceWithoutAFactoryFailsToResolveOnceThenToCreate)
{
	MachineObject* machine = NewMachine();
	const Id interfaceId("test.NoSuchInterface#1");
	// Only the first call looks for a factory and reports that it found none. Later calls meet the
	// remembered failure and give a different error.
	const Result<void*> first = machine->GetInterface(interfaceId);
	EXPECT_TRUE(IsErrorOf(first._error, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(first._error), "Error resolving interface 'test.NoSuchInterface#1'.");
	for (int i = 0; i < 2; ++i)
	{
		const Result<void*> later = machine->GetInterface(interfaceId);
		EXPECT_TRUE(IsErrorOf(later._error, nullptrErrorInterfaceDeclaration));
		EXPECT_EQ(MessageOf(later._error), "Error creating interface");
	}
	// Registered too late: this machine keeps its failed attempt.
	RegisterFactory("test.NoSuchInterface#1", &MakeObserverObject);
	EXPECT_EQ(MessageOf(machine->GetInterface(interfaceId)._error), "Error creating interface");
	ReleaseObjectRef(machine);
}

TEST_F(MachinesTest, AFactoryRunsOncePerMachineAndId)
{
	factoryCalls = 0;
	RegisterFactory("test.Made#1", &MakeObserverObject);
	RegisterFactory("test.Nothing#1", &MakeNothing);
	MachineObject* machines[] = {NewMachine(), NewMachine()};
	void* objects[2] = {};
	for (int m = 0; m < 2; ++m)
	{
		const Result<void*> first = machines[m]->GetInterface(Id("test.Made#1"));
		const Result<void*> again = machines[m]->GetInterface(Id("test.Made#1"));
		ASSERT_EQ(first._error, nullptr);
		EXPECT_NE(first._value, nullptr);
		EXPECT_EQ(again._value, first._value) << "every call returns the same object";
		objects[m] = first._value;
		// The second reference goes back at once; the first is kept in objects until the end of
		// the test.
		ReleaseObjectRef(again._value);
	}
	// Both objects are still held here, so their addresses can be compared without one having been
	// reused for the other.
	EXPECT_NE(objects[0], objects[1]) << "one object per machine";
	// Four calls on two machines ran the factory twice.
	EXPECT_EQ(factoryCalls, 2);
	for (int i = 0; i < 2; ++i)
		EXPECT_EQ(MessageOf(machines[0]->GetInterface(Id("test.Nothing#1"))._error), "Error creating interface");
	EXPECT_EQ(factoryCalls, 3) << "an empty object counts as the one attempt";
	for (int m = 0; m < 2; ++m)
	{
		ReleaseObjectRef(objects[m]);
		ReleaseObjectRef(machines[m]);
	}
}

TEST_F(MachinesTest, ToStringShowsTheIdAsFarAsDeterminedAndTheComputerName)
{
	MachineObject* machine = NewMachine();
	struct Case
	{
		const char* _option;
		const char* _expected;
	};
	// An unknown option such as "x" gives the same text as no option. Before the colon stands the
	// id, still empty here.
	const Case unknown[] = {{nullptr, ": << unknown >>"}, {"N", "<< unknown >>"}, {"x", ": << unknown >>"}};
	for (const Case& c : unknown)
		EXPECT_EQ(Text(machine, c._option), c._expected) << (c._option ? c._option : "none");
	SetComputerName("host-7");
	EXPECT_EQ(Text(machine, "N"), "host-7");
	EXPECT_EQ(Text(machine, nullptr), ": host-7") << "ToString never determines the id";
	// Asking for the id determines it, so from here on the full text begins with it.
	const std::string id = UniqueIdOf(machine);
	ASSERT_EQ(id.size(), 36u);
	const Case known[] = {{nullptr, ": host-7"}, {"N", "host-7"}, {"NN", ": host-7"}};
	// An expected text that starts with a colon gets the id in front. "NN" is such a case: only
	// exactly "N" leaves the id out.
	for (const Case& c : known)
		EXPECT_EQ(Text(machine, c._option), (c._expected[0] == ':' ? id : "") + c._expected) << (c._option ? c._option : "none");
	EXPECT_EQ(ObjectText(machine), id + ": host-7") << "the Object interface's ToString runs the same code";
	ReleaseObjectRef(machine);
}

} // namespace
} // namespace tarvo::machinetest
