// The built-ins that own something: copies and moves keep every reference
// balanced, a value copied or moved onto itself stays as it was, boxes of
// values larger than 8 bytes hold one block each, and delegates whose manager
// refuses a copy end up empty.
#include <new>

#include "datatypes/builtintypesfixture.h"
#include "datatypedoubles.h"
#include "tarvo/countedblock.h"
#include "tarvo/data.h"
#include "tarvo/datatypelib.h"
#include "tarvo/memberlist.h"
#include "tarvo/parametrictype.h"

namespace tarvo::testing
{
namespace
{

// Runs the operation slots of built-in records on real values and judges ownership by the
// allocator's live block count: a test notes the count, works on its values and expects the noted
// count back once they are gone. The copy, move and destruct slots take a number of values, so one
// call covers a whole array. Counters and replaced library functions live in static state that
// outlasts a test, so the tests that use them set them afresh or put them back.
class BuiltinValuesTest : public BuiltinTypesFixture
{
protected:
	// Init with true gives the text a block of its own, so the live block count shows whether
	// somebody still holds it. An Id built straight from a literal adds no block.
	static Id HeapId(const char* text)
	{
		Id id;
		EXPECT_TRUE(id.Init(text, true));
		return id;
	}
};

TEST_F(BuiltinValuesTest, IdCopiesAndMovesKeepTheTextAlive)
{
	const DataType* type = Type("tarvo.Id");
	const Int live = _allocator.GetLiveBlockCount();
	{
		Id source[2] = {HeapId("first"), HeapId("second")};
		// One target holds a literal and the other a heap text with a single reference. Three
		// texts are on the heap before the copy; "replaced" loses its only holder, which leaves
		// two.
		Id target[2] = {Id("literal"), HeapId("replaced")};
		ASSERT_EQ(type->_operations.CopyFrom(type, target, source, 2), nullptr);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 2) << "the replaced text is gone, the copies share";
		// The addresses are compared, not the characters: equal addresses prove that the copy
		// shares the text instead of duplicating it.
		EXPECT_EQ(target[0].GetCString(), source[0].GetCString());
		// Source and target are the same array here. A move that took the text and then cleared
		// its source would leave these values empty.
		type->_operations.CopyFrom(type, target, target, 2);
		type->_operations.MoveFrom(type, target, target, 2);
		EXPECT_STREQ(target[1].GetCString(), "second") << "a value onto itself is left alone";
		// MoveConstruct builds into memory that holds no Id yet, so plain aligned bytes are used.
		// No destructor runs for them by itself.
		alignas(Id) unsigned char raw[2 * sizeof(Id)];
		type->_operations.MoveConstruct(type, raw, target, 2);
		EXPECT_TRUE(target[0].IsEmpty());
		EXPECT_STREQ(reinterpret_cast<Id*>(raw)[1].GetCString(), "second");
		// Gives up the two references that were moved into the raw bytes; without this call both
		// texts would still be alive at the last check.
		type->_operations.Destruct(type, raw, 2);
	}
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
}

TEST_F(BuiltinValuesTest, DataCopiesOntoItselfAndOthersAreBalanced)
{
	const DataType* type = Type("tarvo.Data");
	const Int live = _allocator.GetLiveBlockCount();
	{
		Data values[2];
		const SourceLocation location{"here.cpp", 4, nullptr};
		// Set puts a copy of the location into a block that belongs to values[0] alone, so the
		// following copy onto itself would lose the value if it emptied its target first.
		ASSERT_EQ(values[0].Set(Type("tarvo.SourceLocation"), &location), nullptr);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 1) << "a 24-byte value in a block of its own";
		ASSERT_EQ(type->_operations.CopyFrom(type, values, values, 1), nullptr);
		EXPECT_EQ(values[0].GetType(), Type("tarvo.SourceLocation")) << "a copy onto itself keeps the value";
		ASSERT_EQ(type->_operations.CopyFrom(type, &values[1], &values[0], 1), nullptr);
		// A copied Data gets its own block instead of sharing the source's, unlike the text of an
		// Id.
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 2);
		type->_operations.MoveFrom(type, &values[1], &values[1], 1);
		EXPECT_FALSE(values[1].IsEmpty());
		// values[1] already owns a block. It has to release that one and take over the block of
		// values[0], so the count falls from two to one.
		type->_operations.MoveFrom(type, &values[1], &values[0], 1);
		EXPECT_TRUE(values[0].IsEmpty());
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 1);
		// The text is that of the contained location, so the type travelled with the value.
		EXPECT_EQ(Text(type, &values[1]), "here.cpp(4)");
	}
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
}

TEST_F(BuiltinValuesTest, MemberCopiesTheTypeAndSharesTheName)
{
	const DataType* type = Type("tarvo.Member");
	const Int live = _allocator.GetLiveBlockCount();
	{
		Member source{Type("tarvo.Int32"), HeapId("x")};
		// The target starts with a heap name of its own, so the copy has something to release: two
		// name blocks before it, one after.
		Member target{nullptr, HeapId("gone")};
		ASSERT_EQ(type->_operations.CopyFrom(type, &target, &source, 1), nullptr);
		EXPECT_EQ(target._type, source._type);
		EXPECT_EQ(target._name.GetCString(), source._name.GetCString());
		EXPECT_TRUE(type->_operations.IsEqual(type, &target, &source, 0));
		EXPECT_EQ(type->_operations.GetHashCode(type, &target), type->_operations.GetHashCode(type, &source)) << "equal members hash alike";
		// Differs from the source in the name only, so a different hash can come from nothing
		// else. Its literal name leaves the block count alone.
		const Member renamed{source._type, Id("y")};
		EXPECT_NE(type->_operations.GetHashCode(type, &renamed), type->_operations.GetHashCode(type, &source)) << "the name is hashed";
		// The reverse case: the same name text, held at another address, with another type.
		const Member retyped{Type("tarvo.Int64"), Id("x")};
		EXPECT_NE(type->_operations.GetHashCode(type, &retyped), type->_operations.GetHashCode(type, &source)) << "the type is hashed";
		type->_operations.MoveFrom(type, &target, &target, 1);
		EXPECT_STREQ(target._name.GetCString(), "x");
		// One block for two members, since source and target still share the name "x".
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 1);
	}
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
}

// A parametric type in a counted block; its last release frees it.
class CountedParametric : public ParametricType
{
public:
	// The object is built inside a block from the system method table, because the reference count
	// is read from the CountedBlockHeader that belongs to such a block.
	static CountedParametric* Make()
	{
		void* block = systemMethodTable.Alloc(Int(sizeof(CountedParametric)), nullptr);
		return new (block) CountedParametric();
	}
	// Reached when the last reference goes. Handing back the block has to be the last step, as the
	// object lies inside it.
	void Free() override
	{
		++freed;
		systemMethodTable.Free(this);
	}
	// This and the next three overrides are stubs with empty results; the test using the class is
	// about references only.
	DataTypeResult Instantiate(const DataTypeArguments&, const IntegerArguments&) override { return {}; }
	Bool IsSimilar(const DataType*, const DataType*) override { return false; }
	ErrorMarker ConvertFrom(const DataPtr&, const ConstDataPtr&, Int32) override { return nullptr; }
	ParsedDataType ParseArguments(const String*) override { return {}; }

	// Static, so that it can still be read after the object is gone.
	static inline Int freed = 0;
};

TEST_F(BuiltinValuesTest, ParametricTypeReferencesAreCounted)
{
	const DataType* type = Type("tarvo.ParametricType");
	CountedParametric::freed = 0;
	ParametricType* a = CountedParametric::Make();
	// Gives the local pointer a reference of its own; the last Destruct of the test releases it.
	AddReference(a);
	ParametricType* values[2] = {};
	type->_operations.Construct(type, values, 2);
	ASSERT_EQ(type->_operations.CopyFrom(type, &values[0], &a, 1), nullptr);
	ASSERT_EQ(type->_operations.CopyFrom(type, &values[1], &values[0], 1), nullptr);
	// Three holders, a and both slots, make 24: one reference counts 8 in this word.
	EXPECT_EQ(CountedBlockHeader::Of(a)->_countWord, 24u);
	type->_operations.MoveFrom(type, &values[0], &values[0], 1);
	// The first slot drops its reference and takes over that of the second, which becomes null.
	// Two holders remain, so the word reads 16.
	type->_operations.MoveFrom(type, &values[0], &values[1], 1);
	EXPECT_EQ(values[1], nullptr);
	EXPECT_EQ(CountedBlockHeader::Of(a)->_countWord, 16u);
	// One slot holds a reference and the other is null. Only the first release counts, and a still
	// keeps the type alive.
	type->_operations.Destruct(type, values, 2);
	EXPECT_EQ(CountedParametric::freed, 0);
	// A plain pointer copy without AddReference: last takes over the reference of a, and a dangles
	// after the Destruct.
	ParametricType* last = a;
	type->_operations.Destruct(type, &last, 1);
	EXPECT_EQ(CountedParametric::freed, 1);
	// Destruct also nulls the slot, which is why the text below can be asked for without touching
	// the freed type.
	EXPECT_EQ(last, nullptr);
	EXPECT_EQ(Text(type, &last), "nullptr");
}

TEST_F(BuiltinValuesTest, EveryBuiltinLargerThanAWordBoxesInABlock)
{
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
	{
		const DataType* type = GetBuiltinDataType(i);
		// Boxes of values up to 8 bytes need no block, so the counts below would not hold for
		// them.
		if (type->_size <= 8)
			continue;
		SCOPED_TRACE(type->GetId().GetCString());
		const Int live = _allocator.GetLiveBlockCount();
		ValueBox box = nullptr, copy = nullptr, moved = nullptr;
		ASSERT_EQ(type->_operations.BoxConstruct(type, &box), nullptr);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 1);
		// The box is the address of the value itself; nothing lies in front of the value in the
		// block.
		EXPECT_EQ(type->_operations.BoxGetPointer(type, &box), box);
		ASSERT_EQ(type->_operations.BoxCopyConstruct(type, &copy, &box), nullptr);
		EXPECT_NE(copy, box);
		EXPECT_EQ(type->_operations.BoxCopyFrom(type, &copy, &box), nullptr);
		type->_operations.BoxMoveConstruct(type, &moved, &copy);
		EXPECT_EQ(copy, nullptr);
		// moved already owns the block taken from copy. One of the two blocks must go in this
		// step, which the count of one confirms.
		type->_operations.BoxMoveFrom(type, &moved, &box);
		EXPECT_EQ(box, nullptr);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 1);
		type->_operations.BoxDestruct(type, &moved);
		EXPECT_EQ(moved, nullptr);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
		// With the only allocation refused, the slot has to return an error and leave the box
		// null, so that nobody later destructs a value that was never built.
		_allocator.FailNextAllocations(1);
		EXPECT_NE(type->_operations.BoxConstruct(type, &box), nullptr);
		EXPECT_EQ(box, nullptr);
		_allocator.FailNextAllocations(1);
		EXPECT_NE(type->_operations.BoxCopyConstruct(type, &box, &copy), nullptr);
		EXPECT_EQ(box, nullptr);
	}
}

// A delegate whose manager counts its copies and refuses the n-th one.
struct CountingManager
{
	// A result of 0 refuses the operation and 1 accepts it. The function copies nothing itself, so
	// a payload found in a target was put there by the slot.
	static UInt Manage(DelegateBase* self, DelegateBase*, Int operation)
	{
		if (operation == DelegateBase::OPERATION::DESTROY)
			++destroyed;
		// The counter is raised before it is compared: refuseAt = 2 refuses the second copy, and 0
		// refuses none because the first compared value is 1.
		if (operation == DelegateBase::OPERATION::COPY)
			if (++copies == refuseAt)
				return 0;
		(void)self;
		return 1;
	}
	static inline Int copies = 0;
	static inline Int destroyed = 0;
	static inline Int refuseAt = 0;
};

TEST_F(BuiltinValuesTest, ARefusedDelegateCopyStopsThereAndLeavesThatDelegateEmpty)
{
	const DataType* type = Type("tarvo.DelegateBase");
	CountingManager::copies = CountingManager::destroyed = 0;
	CountingManager::refuseAt = 2;
	DelegateBase source[3], target[3];
	for (Int i = 0; i < 3; ++i)
	{
		// The payloads 1, 2 and 3 only tell the delegates apart; the manager does not look at
		// them.
		source[i]._payload[0] = reinterpret_cast<void*>(i + 1);
		source[i]._manager = &CountingManager::Manage;
	}
	made.clear();
	EXPECT_NE(type->_operations.CopyFrom(type, target, source, 3), nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._kind, TEXTERROR::OUT_OF_MEMORY);
	EXPECT_EQ(target[0]._payload[0], reinterpret_cast<void*>(1)) << "the values before stay copied";
	EXPECT_EQ(target[0]._manager, &CountingManager::Manage);
	EXPECT_TRUE(target[1].IsEmpty()) << "the refused copy leaves an empty delegate";
	EXPECT_TRUE(target[2].IsEmpty()) << "nothing after it is copied";
	// The accepted first copy and the refused second one; a third call would mean that the loop
	// went on after the error.
	EXPECT_EQ(CountingManager::copies, 2);
	type->_operations.Destruct(type, target, 3);
	EXPECT_EQ(CountingManager::destroyed, 1) << "only the delegate the manager copied is destroyed";
	// Turns refusal off, so that the copy onto itself cannot fail for that reason.
	CountingManager::refuseAt = 0;
	ASSERT_EQ(type->_operations.CopyFrom(type, source, source, 3), nullptr);
	EXPECT_EQ(source[2]._payload[0], reinterpret_cast<void*>(3)) << "a delegate copied onto itself is unchanged";
	type->_operations.MoveFrom(type, source, source, 1);
	EXPECT_EQ(source[0]._manager, &CountingManager::Manage);
	type->_operations.Destruct(type, source, 3);
}

TEST_F(BuiltinValuesTest, TheUnitsFreeFunctionReleasesTheFixedRecordsDerivedTypes)
{
	DataType* fixed = const_cast<DataType*>(GetFixedDataType(FIXEDTYPE::DATATYPE));
	// The record is built in a block of the system table, as the free function hands it back
	// there.
	auto* derived = static_cast<DataType*>(systemMethodTable.AllocClear(Int(sizeof(DataType)), nullptr));
	new (derived) DataType();
	ASSERT_TRUE(derived->_id.Init("tarvo.DataType*", true));
	fixed->_derived[Int(DERIVEDTYPE::POINTER)] = derived;
	// Taken after the record and its heap name exist, hence the expected drop of two. Anything the
	// start below allocates has to be gone again as well.
	const Int live = _allocator.GetLiveBlockCount();
	EXPECT_TRUE(internal::StartDataRegistration());
	internal::FreeDataRegistration();
	EXPECT_EQ(fixed->GetDerivedType(DERIVEDTYPE::POINTER), nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 2) << "the derived record and its name";
}

// Puts its own functions into dataTypeLibTable, so that BuildMemberDescription works on a
// structure and offsets the test controls. The functions are lambdas without captures and can
// reach static members only, which is why the state is static. The _library member is built before
// the constructor's body runs, so the functions set there replace whatever it installed.
class MemberDescriptionTest : public BuiltinValuesTest
{
protected:
	// A structure double whose member list names "type" and "name" and whose
	// offsets the test chooses.
	MemberDescriptionTest()
	{
		// One zeroed block for the list header and two members. The members are built in place
		// because the memory holds no objects yet.
		list = static_cast<MemberList*>(systemMethodTable.AllocClear(Int(sizeof(MemberList) + 2 * sizeof(Member)), nullptr));
		list->_count = 2;
		new (list->GetMembers()) Member{Type("tarvo.DataType"), Id("type")};
		new (list->GetMembers() + 1) Member{Type("tarvo.Id"), Id("name")};
		structure._id = Id("(tarvo.DataType type,tarvo.Id name)");
		structure._members = list;
		dataTypeLibTable.GetTupleTypeFromArray = [](const ValueBlock& block) -> DataTypeResult {
			// Records whether the caller asked for exactly these two types and names, in this
			// order. The structure is returned either way, and the test checks the flag.
			const Member* members = static_cast<const Member*>(block._first);
			requested = block._count == 2 && members[0]._type == Type("tarvo.DataType") && members[0]._name == Id("type") &&
				members[1]._type == Type("tarvo.Id") && members[1]._name == Id("name");
			return {nullptr, &structure};
		};
		dataTypeLibTable.GetMemberOffsets = [](const DataType*) { return MemberOffsets{offsets, 2}; };
	}

	~MemberDescriptionTest() override
	{
		MemberList::Free(list);
		// The built-in record outlives the test. Its pointers to the list freed above and to the
		// test's structure have to go, or later tests would follow them.
		DataType* member = GetBuiltinDataType(29);
		member->_underlying = nullptr;
		member->_members = nullptr;
	}

	datatypetest::DataTypeLibDouble _library;
	static inline DataType structure;
	static inline MemberList* list = nullptr;
	static inline Int offsets[2] = {0, 8};
	static inline Bool requested = false;
};

TEST_F(MemberDescriptionTest, TheStructureLendsItsMembers)
{
	DataType* member = GetBuiltinDataType(29);
	// Guards the index: if the built-ins were reordered, 29 would name another record.
	ASSERT_STREQ(member->GetId().GetCString(), "tarvo.Member");
	requested = false;
	const std::string output = Capture([&] { EXPECT_EQ(BuildMemberDescription(member), nullptr); });
	EXPECT_TRUE(requested);
	EXPECT_EQ(output, "");
	EXPECT_EQ(member->_underlying, &structure);
	// The same list, not a copy, so the record does not own it.
	EXPECT_EQ(member->_members, list);
}

TEST_F(MemberDescriptionTest, AWrongOffsetIsReported)
{
	// The second member really lies at 8. The mismatch is only written to the output; the call
	// itself still returns no error.
	offsets[1] = 16;
	const std::string output = Capture([&] { EXPECT_EQ(BuildMemberDescription(GetBuiltinDataType(29)), nullptr); });
	// The array is static, so the right offset has to return before the next test.
	offsets[1] = 8;
	EXPECT_NE(output.find("Offset mismatch of member tarvo.Id name of tarvo.Member."), std::string::npos) << output;
	EXPECT_NE(output.find("CRITICAL: Stop"), std::string::npos) << output;
}

TEST_F(MemberDescriptionTest, TheLibrarysErrorIsReturned)
{
	// An ErrorMarker is the address of an error pointer. The address alone identifies this error,
	// so the pointer may stay null.
	static ErrorInterface* const failure = nullptr;
	dataTypeLibTable.GetTupleTypeFromArray = [](const ValueBlock&) -> DataTypeResult { return {&failure, nullptr}; };
	EXPECT_EQ(BuildMemberDescription(GetBuiltinDataType(29)), &failure);
	EXPECT_EQ(GetBuiltinDataType(29)->_members, nullptr);
}

} // namespace
} // namespace tarvo::testing
