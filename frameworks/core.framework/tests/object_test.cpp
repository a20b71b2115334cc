/*
 * Checks the object base: finding a component's entry in a method table, testing for interfaces by
 * offset, cloning, reference counting, copy on write and taking a class out of its registry.
 * Doubles for the allocator and the class interface count live blocks, freed objects and
 * destructor runs, so a leak shows up as a number. A new object starts at count 0 and each
 * reference adds 8; the release that brings the count back to 0 hands the object to the host's
 * object free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coreunits.h"
#include "tarvo/objectbase.h"
#include "tarvo/testkit/testobjectmodel.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo
{
namespace
{

// Descriptors may share an index, as _first and _second do with 5; the lookup then tells them
// apart by their addresses.
ComponentDescriptor MakeDescriptor(Int index)
{
	ComponentDescriptor descriptor{};
	descriptor._interfaceTableIndex = index;
	return descriptor;
}

// A hand-made method table: index 5 holds two components, index 7 one, and an
// empty entry ends the last run.
class InterfaceEntryTest : public ::testing::Test
{
protected:
	InterfaceEntryTest()
	{
		_entries[0] = {&_first, 16, 0, 0, 0, nullptr, nullptr};
		_entries[1] = {&_second, 48, 1, 0, 0, nullptr, nullptr};
		_entries[2] = {&_third, 80, 2, 0, 0, nullptr, nullptr};
		// Only the start of a run is entered in the table; _second is reached by stepping on from
		// _entries[0].
		_mtable->_interfaceTable[5] = &_entries[0];
		_mtable->_interfaceTable[7] = &_entries[2];
	}

	ComponentDescriptor _first = MakeDescriptor(5);
	ComponentDescriptor _second = MakeDescriptor(5);
	ComponentDescriptor _third = MakeDescriptor(7);
	ComponentInfo _entries[4]{};
	testkit::TestClass _class{16};
	MTable* _mtable = _class.GetMTable();
};

TEST_F(InterfaceEntryTest, FindStepsThroughTheRunOfItsIndex)
{
	EXPECT_EQ(FindInterfaceEntry(_mtable, &_first), &_entries[0]);
	EXPECT_EQ(FindInterfaceEntry(_mtable, &_second), &_entries[1]);
	EXPECT_EQ(FindInterfaceEntry(_mtable, &_third), &_entries[2]);
	UInt offsetWord = 0;
	// Reads raw bytes, since the place of the offset is part of the layout: 8 bytes in, behind the
	// descriptor pointer. The mask drops the other fields that share the word.
	memcpy(&offsetWord, reinterpret_cast<const char*>(FindInterfaceEntry(_mtable, &_second)) + 8, sizeof(offsetWord));
	EXPECT_EQ(offsetWord & 0xffffffff, 48u) << "the offset lies in the low 32 bits of the second word";
}

TEST_F(InterfaceEntryTest, TryFindGivesNullForAComponentTheClassLacks)
{
	// The three misses end in different ways: index 5 runs past _second into the entry of index 7,
	// index 7 runs on to the empty entry, and index 9 has no run to start with.
	ComponentDescriptor missingAtFive = MakeDescriptor(5);
	ComponentDescriptor missingAtSeven = MakeDescriptor(7);
	ComponentDescriptor missingAtNine = MakeDescriptor(9);
	EXPECT_EQ(TryFindInterfaceEntry(_mtable, &_second), &_entries[1]);
	EXPECT_EQ(TryFindInterfaceEntry(_mtable, &_third), &_entries[2]);
	EXPECT_EQ(TryFindInterfaceEntry(_mtable, &missingAtFive), nullptr) << "stops at an entry of another index";
	EXPECT_EQ(TryFindInterfaceEntry(_mtable, &missingAtSeven), nullptr) << "stops at the empty entry";
	EXPECT_EQ(TryFindInterfaceEntry(_mtable, &missingAtNine), nullptr) << "an index without entries";
}

TEST(ImplementsAllInterfacesTest, EveryBlockMustLieInTheTableAndBePresent)
{
	testkit::TestClass cls(16);
	auto declare = [](Int offset) {
		ObjectInterfaceDeclaration declaration{};
		// The value is a byte offset into the method table kept in pointer form, not an address to
		// follow.
		declaration._value = reinterpret_cast<void*>(offset);
		return declaration;
	};
	ObjectInterfaceDeclaration present = declare(3200);
	ObjectInterfaceDeclaration alsoPresent = declare(4088);
	ObjectInterfaceDeclaration absent = declare(3208);
	// The table size is the first offset outside the table, so it must be refused before anything
	// is read there.
	ObjectInterfaceDeclaration beyond = declare(testkit::TestClass::MTABLE_SIZE);
	// Offset 0 lies within the table but means that the interface has no place yet, which counts
	// as not implemented.
	ObjectInterfaceDeclaration notLaidOut = declare(0);
	*cls.GetBlock(3200) = 1;
	*cls.GetBlock(4088) = 1;
	// An object starts with its method table pointer, so these two words are enough to pass for
	// one.
	void* object[2] = {cls.GetMTable(), nullptr};

	const struct
	{
		const char* name;
		std::vector<const ObjectInterfaceDeclaration*> interfaces;
		bool expected;
	} cases[] = {
		{"empty list", {}, true},
		{"present", {&present, &alsoPresent}, true},
		{"present byte clear", {&present, &absent}, false},
		{"offset at the table size", {&beyond}, false},
		{"not laid out", {&notLaidOut}, false},
	};
	for (const auto& c : cases)
	{
		std::vector<const ObjectInterfaceDeclaration*> list = c.interfaces;
		// The list ends at a null pointer. The empty case passes just that terminator and is true,
		// as no interface is missing.
		list.push_back(nullptr);
		EXPECT_EQ(ImplementsAllInterfaces(object, list.data()), c.expected) << c.name;
	}
}

// Objects of a class double whose payload is one Int after the table word.
class ObjectTest : public ::testing::Test
{
protected:
	// Runs while the allocator double still exists, so a test of this fixture has to give up its
	// references before it returns.
	void TearDown() override { EXPECT_EQ(_allocator.GetLiveBlockCount(), 0) << "nothing leaks"; }

	// A new object held by one reference, with the payload set.
	void* MakeObject(Int payload)
	{
		// CreatePointer hands out an object with count 0; the AddReference below makes the caller
		// its one owner at count 8.
		void* object = classInterfaceTable.CreatePointer(_class.GetRecord())._object;
		Payload(object) = payload;
		AddReference(object);
		return object;
	}

	// Element 0 is the method table pointer, so the payload is the second word. The class size of
	// two words leaves room for just these.
	static Int& Payload(void* object) { return static_cast<Int*>(object)[1]; }
	static UInt CountOf(const void* object) { return CountedBlockHeader::Of(object)->_countWord; }

	testkit::TestSystemMethodTable _allocator;
	testkit::TestClassInterface _classInterface;
	testkit::TestClass _class{2 * sizeof(Int)};
};

TEST_F(ObjectTest, CloneCopiesIntoAnUncountedInstance)
{
	void* original = MakeObject(42);
	const CreatedObject clone = CloneObject(original);
	ASSERT_EQ(clone._error, nullptr);
	ASSERT_NE(clone._object, nullptr);
	EXPECT_NE(clone._object, original);
	EXPECT_EQ(Payload(clone._object), 42);
	EXPECT_EQ(CountOf(clone._object), 0u);
	void* slot = nullptr;
	// Until now nobody owns the clone. It needs this first reference, so that the release below
	// can bring the count to 0 and free it.
	CopyReference(slot, clone._object);
	EXPECT_EQ(CountOf(slot), 8u) << "the slot that takes it adds the first reference";
	ReleaseHeldObject(&slot);
	ReleaseObjectRef(original);
}

TEST_F(ObjectTest, CloneReturnsTheClassErrorsAndLeaksNothing)
{
	void* original = MakeObject(1);
	const ErrorMarker marker = testkit::TestClassInterface::GetOutOfMemoryMarker();
	// With this set, creation itself fails, so neither call makes a block and both results can be
	// dropped.
	_class._createError = marker;
	EXPECT_EQ(CloneObject(original)._error, marker);
	EXPECT_EQ(CloneObject(original)._object, nullptr);
	_class._createError = nullptr;

	// Here the instance already exists when the copying fails, so CloneObject has to give it back
	// itself; otherwise TearDown would count it as live.
	_class._copyError = marker;
	const CreatedObject failed = CloneObject(original);
	_class._copyError = nullptr;
	EXPECT_EQ(failed._error, marker);
	EXPECT_EQ(failed._object, nullptr);
	EXPECT_EQ(_class._freedInstances, 1) << "the half-made copy goes to FreeInstance";
	ReleaseObjectRef(original);
}

TEST_F(ObjectTest, TheLastReleaseHandsTheObjectToTheHostWithItsDestructor)
{
	void* object = MakeObject(7);
	AddReference(object);
	ReleaseObjectRef(object);
	EXPECT_EQ(CountOf(object), 8u) << "from 16 the object stays";
	EXPECT_EQ(_classInterface._freedObjects, 0);
	ReleaseObjectRef(object);
	EXPECT_EQ(_classInterface._freedObjects, 1);
	EXPECT_EQ(_class._destructed, 1) << "the host's object free ran the class's DestructInstance";

	void* held = MakeObject(8);
	ReleaseHeldObject(&held);
	EXPECT_EQ(held, nullptr);
	EXPECT_EQ(_class._destructed, 2);

	// The forwarder leaves the memory to its caller.
	void* raw = classInterfaceTable.CreatePointer(_class.GetRecord())._object;
	DestructObject(raw);
	EXPECT_EQ(_class._destructed, 3);
	systemMethodTable.Free(raw);
}

TEST_F(ObjectTest, CopyReferenceOfNullTouchesNoCount)
{
	void* object = MakeObject(3);
	void* slot = object;
	// The slot was assigned without a count of its own. The count staying at 8 shows that
	// CopyReference writes over a slot without releasing its old value.
	CopyReference(slot, static_cast<void*>(nullptr));
	EXPECT_EQ(slot, nullptr);
	EXPECT_EQ(CountOf(object), 8u);
	CopyReference(slot, object);
	EXPECT_EQ(CountOf(object), 16u);
	ReleaseHeldObject(&slot);
	ReleaseObjectRef(object);
}

TEST_F(ObjectTest, MakeObjectWritable)
{
	struct Case
	{
		const char* name;
		int references; // 0: null slot
		bool cloneFails;
		bool resetOnFailure;
		bool expectCopy;
		bool expectNull;
		// A count word, not a number of references: 16 stands for two.
		UInt originalCountAfter;
		bool slotNullAfter;
	};
	// A sole owner at 8 may write in place. At 16 the slot moves its reference to a copy, which
	// leaves the original at 8. If the clone fails, the slot and the 16 stay as they were, unless
	// the reset flag is set: then the slot gives up its reference, leaving 8 and a null slot.
	const Case cases[] = {
		{"one owner changes in place", 1, false, false, false, false, 8, false},
		{"shared is copied", 2, false, false, true, false, 8, false},
		{"null slot", 0, false, false, false, true, 0, true},
		{"null slot with reset", 0, false, true, false, true, 0, true},
		{"failed clone keeps the slot", 2, true, false, false, true, 16, false},
		{"failed clone with reset drops one reference", 2, true, true, false, true, 8, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		void* original = c.references ? MakeObject(5) : nullptr;
		if (c.references == 2)
			AddReference(original);
		void* slot = original;
		_class._createError = c.cloneFails ? testkit::TestClassInterface::GetOutOfMemoryMarker() : nullptr;
		void* writable = MakeObjectWritable(slot, c.resetOnFailure);
		// Cleared at once, because MakeObject of the next case runs before the error is set again
		// and has to succeed.
		_class._createError = nullptr;
		if (c.expectNull)
		{
			EXPECT_EQ(writable, nullptr);
		}
		else if (c.expectCopy)
		{
			EXPECT_NE(writable, original);
			EXPECT_EQ(Payload(writable), 5);
			EXPECT_EQ(CountOf(writable), 8u);
		}
		else
		{
			EXPECT_EQ(writable, original);
		}
		EXPECT_EQ(slot == nullptr, c.slotNullAfter);
		if (!c.expectNull)
		{
			EXPECT_EQ(slot, writable);
		}
		if (original)
		{
			EXPECT_EQ(CountOf(original), c.originalCountAfter);
		}

		// Only a copy is released through the slot. If the slot still names the original, its
		// reference is among those the loop below gives back; releasing it here could free the
		// object before the loop reads its count.
		if (slot && slot != original)
			ReleaseHeldObject(&slot);
		// Dividing by 8 turns the count word into references, so 16 gives two releases. The count
		// is read once beforehand, since the last release frees the block.
		for (UInt references = original ? CountOf(original) / 8 : 0; references > 0; --references)
			ReleaseObjectRef(original);
	}
}

TEST_F(ObjectTest, AStaticObjectIsCopiedOnTheFirstWriteAndNeverFreed)
{
	struct Instance
	{
		const MTable* mtable;
		Int payload;
	};
	// The block's count starts so high that the object looks shared on every write and releases do
	// not bring it to 0, which would free memory that was not allocated.
	static StaticCountedBlock<Instance> staticObject{Instance{nullptr, 9}};
	// Set at run time, because the class double belongs to the fixture while the object is static.
	staticObject.Get()->mtable = _class.GetMTable();
	void* slot = nullptr;
	CopyReference(slot, static_cast<void*>(staticObject.Get()));
	void* writable = MakeObjectWritable(slot, false);
	ASSERT_NE(writable, nullptr);
	EXPECT_NE(writable, staticObject.Get());
	Payload(writable) = 10;
	EXPECT_EQ(staticObject.Get()->payload, 9) << "the original is left untouched";
	EXPECT_EQ(_classInterface._freedObjects, 0);
	// Half the immortal count leaves room for the references that were taken and released here.
	EXPECT_GT(CountOf(staticObject.Get()), CountedBlockHeader::IMMORTAL_COUNT / 2);
	ReleaseHeldObject(&slot);
}

TEST(UnregisterClassEntryTest, RemovesTheComponentsEntryAndNeverFails)
{
	// The recorders below are static because the replaced functions capture nothing; the whole
	// table is put back at the end.
	const ExtensionPointInterfaceTable saved = extensionPointInterfaceTable;
	static int point = 0;
	static const Id* askedPoint = nullptr;
	static std::vector<std::string> removed;
	static bool pointExists = false;
	static bool entryExists = false;
	extensionPointInterfaceTable.FindExtensionPoint = [](const Id& id) -> ExtensionPoint* {
		// Only compared with null later, since the id need not outlive the call.
		askedPoint = &id;
		EXPECT_EQ(id, Id("tarvo.Classes"));
		return pointExists ? reinterpret_cast<ExtensionPoint*>(&point) : nullptr;
	};
	extensionPointInterfaceTable.RemoveExtension = [](ExtensionPoint* p, const Id& id) -> Bool {
		EXPECT_EQ(p, reinterpret_cast<ExtensionPoint*>(&point));
		removed.emplace_back(id.GetCString());
		return entryExists;
	};
	ComponentDescriptor descriptor{};
	descriptor._id = Id("net.tarvo.test.SomeComponent");
	// Runs all four combinations. Removal is asked for only when the point exists, and whether it
	// removed anything does not change the result.
	for (bool exists : {false, true})
		for (bool entry : {false, true})
		{
			pointExists = exists;
			entryExists = entry;
			removed.clear();
			askedPoint = nullptr;
			EXPECT_EQ(UnregisterClassEntry(&descriptor), nullptr) << "null, also when the entry was removed";
			EXPECT_NE(askedPoint, nullptr);
			EXPECT_EQ(removed, exists ? std::vector<std::string>{"net.tarvo.test.SomeComponent"} : std::vector<std::string>{});
		}
	extensionPointInterfaceTable = saved;
}

TEST(ObjectUnitTest, StaticsAndAllocationEntryPoints)
{
	EXPECT_NE(testing::FindCoreUnit("object"), nullptr);
	EXPECT_TRUE(GetEmptyId().IsEmpty());
	EXPECT_EQ(GetEmptyId().GetWord(), 0u);
	EXPECT_EQ(staticNullObjectReference, nullptr);

	testkit::TestSystemMethodTable allocator;
	static const SourceLocation* seen = nullptr;
	// Saved after the allocator double is made, so that the wrapper passes on to the counting
	// Alloc and the live block count stays right.
	void* (*const alloc)(Int, const SourceLocation*) = systemMethodTable.Alloc;
	static void* (*forward)(Int, const SourceLocation*) = nullptr;
	forward = alloc;
	systemMethodTable.Alloc = [](Int size, const SourceLocation* location) {
		seen = location;
		return forward(size, location);
	};
	void* block = AllocateMemory(24);
	ASSERT_NE(block, nullptr);
	ASSERT_NE(seen, nullptr);
	EXPECT_NE(std::string(seen->_file).find("object.cpp"), std::string::npos) << "located in the object unit";
	FreeMemory(block);
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo
