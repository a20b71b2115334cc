// Class records built through the ClassInterface table: components and
// ObjectImpl, layout, method tables, and the registration of the table.
#include "objectmodel/classfixture.h"

#include "implementation/objectmodel/objectmodel.h"
#include "tarvo/methodhash.h"

namespace tarvo::classtest
{
namespace
{

using Strings = std::vector<std::string>;

// These tests look directly into the finished record: offsets, blocks and lookup tables. They
// therefore pin down the memory layout, not only the results of calls.
class ClassImplTest : public ClassFixture
{
};

static_assert(sizeof(ComponentInfo) == 32);
static_assert(offsetof(MTable, _class) == 0 && offsetof(MTable, _size) == 8 && offsetof(MTable, _componentsByOffset) == 16);
// Three words of 8 bytes and 389 bucket pointers: 24 + 3112 = 3136. This is also the fixture's
// FIRST_OFFSET, so the interface blocks begin right behind the fixed part.
static_assert(offsetof(MTable, _interfaceTable) == 24 && sizeof(MTable) == 3 * 8 + 389 * 8 && sizeof(MTable) == 3136);

TEST_F(ClassImplTest, TheImplementationHasTheTwentyFourSlotsInOrder)
{
	const InterfaceImplementation& record = GetClassInterfaceImplementation();
	EXPECT_STREQ(record._implementationName, "ClassImpl");
	EXPECT_STREQ(record._configurationKey, "tarvo.ClassInterface");
	ASSERT_EQ(record._slotCount, 24);
	// The functions lie directly in front of the record: one step past the last slot is the
	// record's own address. A slot added without adjusting the count would break this.
	EXPECT_EQ(record._functions + 24, reinterpret_cast<const MethodSlot*>(&record));
	struct Slot
	{
		Int _index;
		MethodSlot _function;
		const char* _name;
		const char* _type;
	};
	const Slot slots[] = {
		{1, reinterpret_cast<MethodSlot>(&ClassImpl::Alloc), "Alloc", "ClassImpl*(const Id&, Int32)"},
		{5, reinterpret_cast<MethodSlot>(&ClassImpl::AddComponent), "AddComponent", "Result<Int>(ClassImpl*, const ComponentDescriptor*)"},
		{8, reinterpret_cast<MethodSlot>(&ClassImpl::IsFinalizedEmpty), "IsFinalizedEmpty", "Bool(const ClassImpl*)"},
		{10, reinterpret_cast<MethodSlot>(&ClassImpl::Finalize), "Finalize", "ErrorMarker(ClassImpl*)"},
		{13, reinterpret_cast<MethodSlot>(&ClassImpl::Create), "Create", "Result<void*>&(Result<void*>&, ClassImpl*)"},
		{23, reinterpret_cast<MethodSlot>(&ClassImpl::AddComponentWithFlag), "AddComponentWithFlag",
			"Result<Int>(ClassImpl*, const ComponentDescriptor*, UInt8)"},
	};
	for (const Slot& slot : slots)
	{
		SCOPED_TRACE(slot._name);
		EXPECT_EQ(record._functions[slot._index], slot._function);
		// The hash is built from interface id, method name and the written signature, so a changed
		// parameter type shows up here even if the function keeps its slot.
		EXPECT_EQ(record._methodHashes[slot._index], HashMethod("tarvo.ClassInterface#1", slot._name, slot._type));
	}
}

TEST_F(ClassImplTest, AClassWithoutComponentsGetsObjectImplWhenFinalized)
{
	ClassImpl* cls = NewClass("test.Empty");
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	EXPECT_EQ(ComponentIds(cls), Strings{"net.tarvo.core.impl.Object.ObjectImpl"});
	EXPECT_TRUE(ClassImpl::IsFinalized(cls));
	// Finalized, but not as empty: Finalize has brought in ObjectImpl, whereas
	// FinalizeWithoutComponents would leave the class without a component.
	EXPECT_FALSE(ClassImpl::IsFinalizedEmpty(cls));
	// The Object block is filled and present.
	const UInt8* block = reinterpret_cast<const UInt8*>(&cls->_mtable) + objectDeclaration.GetMTableOffset();
	// The first byte of a block says that the class has the interface. Entries of 16 bytes start 8
	// bytes later, so entry 1 lies 24 bytes into the block.
	EXPECT_EQ(block[0], 1);
	EXPECT_NE(reinterpret_cast<const MethodEntry*>(block + 8)[1]._function, nullptr);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassImplTest, TheFirstComponentIsPrecededByObjectImplAndAComponentIsAddedOnce)
{
	ComponentDefinition& a = Component<'A'>(16);
	ClassImpl* cls = NewClass("test.Class");
	const Result<Int> first = ClassImpl::AddComponent(cls, &a);
	EXPECT_EQ(first._error, nullptr);
	// A is at index 1 because ObjectImpl has been put at 0.
	EXPECT_EQ(first._value, 1);
	const Result<Int> again = ClassImpl::AddComponent(cls, &a);
	EXPECT_EQ(again._error, nullptr);
	// Adding a component again is not an error. The index -1 says that nothing was added, so a
	// caller must check the value before using it as an index.
	EXPECT_EQ(again._value, -1);
	EXPECT_EQ(ComponentIds(cls), (Strings{"net.tarvo.core.impl.Object.ObjectImpl", "test.A"}));
	const ValueBlock components = ClassImpl::GetComponents(cls);
	EXPECT_EQ(components._count, 2);
	EXPECT_EQ(static_cast<ComponentInfo* const*>(components._first)[1]->_descriptor, &a);
	EXPECT_EQ(FindInterfaceEntry(&cls->_mtable, &a)->_index, 1);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassImplTest, DataLessComponentsShareTheSelfWordAtOffsetEight)
{
	ComponentDefinition& a = Component<'A'>();
	ComponentDefinition& b = Component<'B'>();
	ClassImpl* cls = NewClass("test.NoData");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
	ASSERT_EQ(ClassImpl::AddComponent(cls, &b)._error, nullptr);
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	// The instance still needs two words: 8 bytes for the method table and 8 for the self pointer
	// that components without data share.
	EXPECT_EQ(cls->_instanceSize, 16);
	for (const ComponentInfo* component : cls->_components)
		EXPECT_EQ(component->_offset, 8) << component->_descriptor->_id.GetCString();
	const CreatedObject created = ClassImpl::CreatePointer(cls);
	ASSERT_EQ(created._error, nullptr);
	// Word 1, at offset 8, holds the instance's own address. A component without data gets from
	// there to its object.
	EXPECT_EQ(static_cast<void**>(created._object)[1], created._object);
	ClassImpl::FreeInstance(created._object);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassImplTest, ComponentDataIsLaidOutAfterTheMethodTableWordAndFoundByOffset)
{
	ComponentDefinition& a = Component<'A'>(24);
	ComponentDefinition& b = Component<'B'>(8);
	ClassImpl* cls = NewClass("test.Data");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
	ASSERT_EQ(ClassImpl::AddComponent(cls, &b)._error, nullptr);
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	const ComponentInfo* infoA = FindInterfaceEntry(&cls->_mtable, &a);
	const ComponentInfo* infoB = FindInterfaceEntry(&cls->_mtable, &b);
	EXPECT_EQ(infoA->_offset, 8);
	// A starts behind the method table word at 8 and takes 24 bytes, so B starts at 32. Its 8
	// bytes bring the instance to 40.
	EXPECT_EQ(infoB->_offset, 32);
	// ObjectImpl uses A's self word (its _selfPtrOffset is 0).
	EXPECT_EQ(FindInterfaceEntry(&cls->_mtable, &objectImplDescriptor)->_offset, 8);
	EXPECT_EQ(cls->_instanceSize, 40);
	const auto* table = static_cast<const UInt8*>(cls->_mtable._componentsByOffset);
	ASSERT_EQ(cls->_componentsByOffset.GetCount(), 48);
	const ComponentInfo* atB = nullptr;
	// The table is indexed by byte offset, not by pointer number, so B's pointer lies at byte 32.
	// It is copied out with memcpy because the table is plain bytes.
	std::memcpy(&atB, table + 32, sizeof(atB));
	EXPECT_EQ(atB, infoB);
	ReleaseClassRef(cls);
}

// Method 0 of test.I#1: the name of the component that answers.
using NameMethod = const char* (*)(void* self);
const char* NameOfA(void*)
{
	return "A";
}
const char* NameOfB(void*)
{
	return "B";
}

TEST_F(ClassImplTest, TheLaterComponentAnswersAndItsSuperMTableHoldsTheEarlierOne)
{
	ObjectInterfaceDeclaration& i = Interface("test.I#1", {"Name"});
	// Static, because the component is given only the array's address and reads it whenever a
	// class is built.
	static const MethodSlot methodsA[] = {reinterpret_cast<MethodSlot>(&NameOfA)};
	static const MethodSlot methodsB[] = {reinterpret_cast<MethodSlot>(&NameOfB)};
	ComponentDefinition& a = Component<'A'>(8, {&i}, {{&i, methodsA, 1}});
	ComponentDefinition& b = Component<'B'>(8, {&i}, {{&i, methodsB, 1}});
	// Object's block of 104 bytes and the one of test.I#1 with 8 + 16 = 24, although B names only
	// test.I#1: the base interface counts as well.
	EXPECT_EQ(b._mtableBlockSize, 104 + 24);
	// Two classes are built from the same descriptors, which shows that building the first does
	// not use them up or change the outcome of the second.
	for (int round = 0; round < 2; ++round)
	{
		ClassImpl* cls = NewClass(round == 0 ? "test.First" : "test.Second");
		ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
		ASSERT_EQ(ClassImpl::AddComponent(cls, &b)._error, nullptr);
		ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
		Result<void*> object{};
		ClassImpl::Create(object, cls);
		ASSERT_EQ(object._error, nullptr);
		EXPECT_STREQ(CallObjectFunction<NameMethod>(object._value, i, 0, static_cast<const char*>(nullptr)), "B");
		const ComponentInfo* infoB = FindInterfaceEntry(&cls->_mtable, &b);
		const auto* super = static_cast<const UInt8*>(infoB->_superMTable);
		// The saved blocks: Object (104 bytes), then test.I#1.
		const MethodEntry& earlier = reinterpret_cast<const MethodEntry*>(super + 104 + 8)[0];
		EXPECT_EQ(earlier._function, reinterpret_cast<MethodSlot>(&NameOfA));
		// The saved entry carries A's data offset along with the function, so a call through it
		// reaches A's data and not B's.
		EXPECT_EQ(earlier._offset, FindInterfaceEntry(&cls->_mtable, &a)->_offset);
		// A class counts once for an interface even if two of its components implement it. The
		// count also outlives the class: it is 2 in the second round, after the first class was
		// released.
		EXPECT_EQ(ImplementingClasses(i), round + 1);
		ReleaseObjectRef(object._value);
		ReleaseClassRef(cls);
	}
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassImplTest, SetMethodFlagGivesNullOutsideTheBlocks)
{
	ClassImpl* cls = NewClass("test.Flags");
	const Int size = cls->_mtable._size;
	EXPECT_EQ(ClassImpl::SetMethodFlag(cls, size, 8), nullptr);
	// Offset 0 lies in the fixed part of the table, ahead of the interface blocks, and must not be
	// marked. Offset size is already past the end, while size - 8 with 8 bytes still just fits.
	EXPECT_EQ(ClassImpl::SetMethodFlag(cls, 0, 8), nullptr);
	UInt8* block = ClassImpl::SetMethodFlag(cls, size - 8, 8);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(*block, 1);
	EXPECT_EQ(ClassImpl::GetMTable(cls), &cls->_mtable);
	ReleaseClassRef(cls);
}

} // namespace
} // namespace tarvo::classtest

namespace tarvo::classtest
{
namespace
{

using Strings = std::vector<std::string>;

// Covers a class from opening to release: finalizing, removing components, callbacks, and what is
// printed along the way. The final count of live blocks shows whether the references were
// balanced.
class ClassLifeTest : public ClassFixture
{
};

TEST_F(ClassLifeTest, FinalizeWithoutComponentsMakesAnEmptyFinalClass)
{
	ClassImpl* cls = NewClass("test.Empty");
	EXPECT_FALSE(ClassImpl::IsFinalizedEmpty(cls));
	ASSERT_EQ(ClassImpl::FinalizeWithoutComponents(cls), nullptr);
	EXPECT_TRUE(ClassImpl::IsFinalizedEmpty(cls));
	EXPECT_EQ(ClassImpl::GetComponents(cls)._first, nullptr);
	// Repeating the call is accepted without an error, and so is a later Finalize, which must not
	// add ObjectImpl to a class that was finalized as empty.
	EXPECT_EQ(ClassImpl::FinalizeWithoutComponents(cls), nullptr);
	EXPECT_EQ(ClassImpl::Finalize(cls), nullptr);
	EXPECT_TRUE(ClassImpl::IsFinalizedEmpty(cls));
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassLifeTest, RemoveLastComponentRebuildsTheImplementedInterfaces)
{
	ObjectInterfaceDeclaration& i = Interface("test.I#1", {"Name"});
	ObjectInterfaceDeclaration& h = Interface("test.H#1", {"Name"});
	ComponentDefinition& a = Component<'A'>(8, {&i});
	ComponentDefinition& b = Component<'B'>(8, {&h, &i});
	ClassImpl* cls = NewClass("test.Shrinking");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
	ASSERT_EQ(ClassImpl::AddComponent(cls, &b)._error, nullptr);
	// Asks the class anew on each call, so the lists before and after the removal can be compared.
	auto ids = [cls] {
		std::vector<std::string> texts;
		for (const ObjectInterfaceDeclaration* declaration : *ClassImpl::GetImplementedInterfaces(cls))
			texts.push_back(declaration->_id.GetCString());
		return texts;
	};
	// test.H#1 stands before test.I#1 although the latter came in earlier, with A. B's own order
	// of interfaces is kept, so the list is not in order of arrival.
	EXPECT_EQ(ids(), (Strings{"tarvo.Object#1", "test.H#1", "test.I#1"}));
	ClassImpl::RemoveLastComponent(cls);
	// test.I#1 stays because A still implements it; just dropping all of B's interfaces would lose
	// it.
	EXPECT_EQ(ids(), (Strings{"tarvo.Object#1", "test.I#1"}));
	EXPECT_EQ(ComponentIds(cls), (Strings{"net.tarvo.core.impl.Object.ObjectImpl", "test.A"}));
	EXPECT_EQ(TryFindInterfaceEntry(&cls->_mtable, &b), nullptr);
	EXPECT_EQ(FindInterfaceEntry(&cls->_mtable, &a)->_index, 1);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// A component implementing [A, B] after one implementing A still brings B.
TEST_F(ClassLifeTest, AnInterfaceAfterOneAlreadyPresentIsStillEntered)
{
	ObjectInterfaceDeclaration& a = Interface("test.A#1", {"Name"});
	ObjectInterfaceDeclaration& b = Interface("test.B#1", {"Name"});
	ComponentDefinition& x = Component<'X'>(8, {&a});
	ComponentDefinition& y = Component<'Y'>(8, {&a, &b});
	ClassImpl* cls = NewClass("test.Both");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &x)._error, nullptr);
	ASSERT_EQ(ClassImpl::AddComponent(cls, &y)._error, nullptr);
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	std::vector<std::string> ids;
	for (const ObjectInterfaceDeclaration* declaration : cls->_interfaces)
		ids.push_back(declaration->_id.GetCString());
	EXPECT_EQ(ids, (Strings{"tarvo.Object#1", "test.A#1", "test.B#1"}));
	// Both components implement test.A#1, yet it is counted once for the class.
	EXPECT_EQ(ImplementingClasses(a), 1);
	EXPECT_EQ(ImplementingClasses(b), 1);
	ReleaseClassRef(cls);
}

// The Object methods every class gets from ObjectImpl.
TEST_F(ClassLifeTest, ObjectImplAnswersTheObjectMethods)
{
	ObjectInterfaceDeclaration& i = Interface("test.I#1", {"Name"});
	ObjectInterfaceDeclaration& missing = Interface("test.Missing#1", {"Name"});
	ComponentDefinition& a = Component<'A'>(8, {&i});
	ClassImpl* cls = NewClass("test.Plain");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
	Result<void*> object{};
	// There is no Finalize before this: Create is called on the open class and still succeeds.
	ClassImpl::Create(object, cls);
	ASSERT_EQ(object._error, nullptr);
	void* o = object._value;
	using InitObjectMethod = ErrorMarker (*)(void*);
	using IsEqualMethod = Bool (*)(const void*, const void*);
	using CompareMethod = Int (*)(const void*, const void*);
	using HashMethod = UInt (*)(const void*);
	using AdapterMethod = Result<void*> (*)(const void*, const ObjectInterfaceDeclaration*);
	// The fallbacks here and in the next three calls differ from the expected answers: 1 against
	// null, false against true, -1 against 0, 1 against 0. A method that was not found would
	// therefore be noticed.
	EXPECT_EQ(CallObjectFunction<InitObjectMethod>(o, objectDeclaration, 1, reinterpret_cast<ErrorMarker>(1)), nullptr);
	EXPECT_TRUE(CallObjectFunction<IsEqualMethod>(o, objectDeclaration, 2, false, static_cast<const void*>(nullptr)));
	EXPECT_EQ(CallObjectFunction<CompareMethod>(o, objectDeclaration, 3, Int(-1), static_cast<const void*>(nullptr)), 0);
	EXPECT_EQ(CallObjectFunction<HashMethod>(o, objectDeclaration, 4, UInt(1)), 0u);
	const Result<void*> adapter =
		CallObjectFunction<AdapterMethod>(o, objectDeclaration, 5, Result<void*>{}, static_cast<const ObjectInterfaceDeclaration*>(&i));
	EXPECT_EQ(adapter._value, o);
	// Two references are held at this point, one from Create and one from the adapter, so the
	// adapter must be released although it is the same object.
	EXPECT_EQ(CountOf(o), 16);
	ReleaseObjectRef(adapter._value);
	const Result<void*> none = CallObjectFunction<AdapterMethod>(
		o, objectDeclaration, 5, Result<void*>{}, static_cast<const ObjectInterfaceDeclaration*>(&missing));
	// A missing interface is no error: both value and error are null, so a caller has to check the
	// value too.
	EXPECT_EQ(none._value, nullptr);
	EXPECT_EQ(none._error, nullptr);
	ReleaseObjectRef(o);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// The answer for a missing method is made only when the call finds none:
// the class lacks the interface, or the interface's slot is empty.
TEST_F(ClassLifeTest, TheAnswerForAMissingMethodIsMadeOnlyWithoutOne)
{
	ObjectInterfaceDeclaration& named = Interface("test.Named#1", {"Name", "Other"});
	ObjectInterfaceDeclaration& missing = Interface("test.Missing#1", {"Name"});
	// One function for two declared methods, so the slot of Other stays empty although the class
	// has the interface.
	static const MethodSlot methods[] = {reinterpret_cast<MethodSlot>(&NameOfA)};
	ComponentDefinition& a = Component<'A'>(8, {&named}, {{&named, methods, 1}});
	ClassImpl* cls = NewClass("test.Partly");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	ASSERT_EQ(object._error, nullptr);
	using NameMethod = const char* (*)(void*);
	const struct
	{
		ObjectInterfaceDeclaration* _interface;
		Int _slot;
		const char* _answer;
		Int _made;
	} cases[] = {{&named, 0, "A", 0}, {&named, 1, "none", 1}, {&missing, 0, "none", 1}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._slot);
		Int made = 0;
		// The answer is given as a function, and the counter shows whether it ran. For slot 0 of
		// test.Named#1 it must not run at all, not merely have its result dropped.
		const char* answer = CallObjectFunctionOr<NameMethod>(object._value, *c._interface, c._slot, [&made] {
			++made;
			return "none";
		});
		EXPECT_STREQ(answer, c._answer);
		EXPECT_EQ(made, c._made);
	}
	ReleaseObjectRef(object._value);
	ReleaseClassRef(cls);
}

TEST_F(ClassLifeTest, CallbackEntriesAreNumberedFromOneAndAnUnknownNumberChangesNothing)
{
	ClassImpl* cls = NewClass("test.Callbacks");
	const Int count = CountOf(cls);
	DelegateBase first;
	DelegateBase second;
	const Result<CallbackEntry> one = ClassImpl::AddCallbackEntry(cls, first);
	const Result<CallbackEntry> two = ClassImpl::AddCallbackEntry(cls, second);
	ASSERT_EQ(one._error, nullptr);
	EXPECT_EQ(one._value._number, 1);
	EXPECT_EQ(two._value._number, 2);
	EXPECT_EQ(one._value._class, cls);
	// Each entry holds a reference to the class, so two entries raise the raw count by 16, 8 for
	// each.
	EXPECT_EQ(CountOf(cls), count + 16);
	ClassImpl::RemoveCallbackEntry(cls, {cls, 7});
	EXPECT_EQ(cls->_callbacks.GetCount(), 2);
	ClassImpl::RemoveCallbackEntry(cls, one._value);
	ASSERT_EQ(cls->_callbacks.GetCount(), 1);
	// The number stays with its entry and is not its position: after the first was removed, number
	// 2 is at index 0.
	EXPECT_EQ(cls->_callbacks[0]._number, 2);
	// Three releases: the reference from NewClass and one for each returned entry. Removing an
	// entry takes it off the list but does not give back the reference its holder has.
	ReleaseClassRef(cls);
	ReleaseClassRef(cls);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassLifeTest, AClassWhoseLockIsTakenIsDestroyedWithAStop)
{
	ClassImpl* cls = NewClass("test.Locked");
	// Left locked on purpose, so that releasing the last reference destroys a lock that is still
	// set.
	cls->_callbackLock.Lock();
	testkit::StdoutCapture capture;
	ReleaseClassRef(cls);
	const std::string output = capture.Finish();
	EXPECT_NE(output.find("Assertion failed: The Spinlock is still set while being destructed."), std::string::npos) << output;
	// The assertion is reported but does not end the destruction: the memory of the class is freed
	// all the same.
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// Method 0 of the interfaces below.
const char* AnyName(void*)
{
	return "name";
}

TEST_F(ClassLifeTest, AMissingMethodIsReportedOnceUnlessTheClassIsAbstract)
{
	ObjectInterfaceDeclaration& i = Interface("test.I#1", {"Name", "Size"});
	static const MethodSlot methods[] = {reinterpret_cast<MethodSlot>(&AnyName)};
	ComponentDefinition& a = Component<'A'>(8, {&i}, {{&i, methods, 1}});
	const std::string line = "Class @ doesn't implement method test.I#1::Size, but is not declared abstract.";
	for (const Int32 kind : {CLASSKIND::CLASS, CLASSKIND::ABSTRACT})
	{
		ClassImpl* cls = NewClass(kind == CLASSKIND::CLASS ? "test.Concrete" : "test.Abstract", kind);
		ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
		testkit::StdoutCapture capture;
		ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
		const std::string output = capture.Finish();
		// Cuts off the seven characters of "Class @" and puts the real id in their place, so one
		// text serves both classes.
		const std::string expected = "Class " + std::string(cls->_id.GetCString()) + line.substr(7);
		if (kind == CLASSKIND::CLASS)
		{
			ASSERT_NE(output.find(expected), std::string::npos) << output;
			// First and last occurrence are at the same position, so the message was printed
			// exactly once. Finalize still succeeds: the missing method is reported, not refused.
			EXPECT_EQ(output.find(expected), output.rfind(expected));
			EXPECT_EQ(output.find("::Name"), std::string::npos);
		}
		else
			EXPECT_EQ(output.find("doesn't implement"), std::string::npos) << output;
		ReleaseClassRef(cls);
	}
}

TEST_F(ClassLifeTest, ClassesWithoutDataAreListedAsSingletonCandidatesOnRequest)
{
	ComponentDefinition& empty = Component<'E'>(0);
	ComponentDefinition& full = Component<'F'>(8);
	// A global switch that Finalize reads, so it is turned off again at the end and other tests do
	// not get the additional output.
	g_listSingletonCandidates = true;
	struct Case
	{
		const char* _id;
		const ComponentDescriptor* _component;
		Int32 _kind;
		Bool _listed;
	};
	const Case cases[] = {
		{"test.NoData", &empty, CLASSKIND::CLASS, true},
		{"test.Data", &full, CLASSKIND::CLASS, false},
		{"test.Abstract", &empty, CLASSKIND::ABSTRACT, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._id);
		ClassImpl* cls = NewClass(c._id, c._kind);
		ASSERT_EQ(ClassImpl::AddComponent(cls, c._component)._error, nullptr);
		testkit::StdoutCapture capture;
		ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
		const std::string output = capture.Finish();
		const std::string line = std::string("Class ") + c._id + " has no member data, this could be made a singleton class.";
		// Compares presence with the expected value, so a line printed for the wrong class fails
		// just as a missing one does.
		EXPECT_EQ(output.find(line) != std::string::npos, c._listed) << output;
		ReleaseClassRef(cls);
	}
	g_listSingletonCandidates = false;
}

} // namespace
} // namespace tarvo::classtest
