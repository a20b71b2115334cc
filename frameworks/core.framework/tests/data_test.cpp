/*
 * Checks the Data container, which holds one value of a type known at run time, and its non-owning
 * counterpart DataPtr. The fixture builds type records by hand and replaces the interface and
 * similarity queries, so each compatibility rule can be met or missed on purpose. The tests store
 * values through Set, read them back through GetTypedPtr, and use the count of live blocks to find
 * leaks. Later tests cover containers of Data, type matching, source locations and texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypedoubles.h"
#include "tarvo/basearray.h"
#include "tarvo/data.h"
#include "tarvo/hashmap.h"
#include "tarvo/memberlist.h"

namespace tarvo
{
namespace
{

using datatypetest::Counted24;
using datatypetest::DataTypeFixture;
using datatypetest::DataTypeLibDouble;
using datatypetest::MakeBareRecord;
using datatypetest::MakeTypedRecord;

// An object whose first word says which interfaces it implements.
struct FlaggedObject
{
	// Bit 0 stands for interfaceA and bit 1 for interfaceB, so 3 implements both and 1 implements
	// A alone.
	UInt _interfaces;
};

// The addresses serve as identities; the characters behind them are not read.
const void* const interfaceA = "A";
const void* const interfaceB = "B";

class DataTest : public DataTypeFixture
{
protected:
	DataTest()
	{
		// Int32 values are kept inside the box, whereas _big below has no such flag and gets a
		// block of its own.
		MakeTypedRecord<Int32>(_int32, "tarvo.Int32", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<Int32>(_otherInt32, "test.OtherInt32", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<Counted24>(_big, "test.Counted24");
		MakeBareRecord(_generic, "Generic", 0, VALUEKIND::GENERIC);
		MakeBareRecord(_dataType, "tarvo.Data", 16, VALUEKIND::DATA);
		MakeIndirect(_ptrInt32, "test.Int32*", &_int32);
		// A second record with the same element type, so that a match has to come from comparing
		// elements and not from equal record addresses.
		MakeIndirect(_ptrInt32Again, "test.Int32*'", &_int32);
		MakeBareRecord(_constInt32, "test.const Int32", 4, VALUEKIND::CONST_QUALIFIED);
		// Const Int32 is a wrapper record whose underlying type is the plain one; matching has to
		// look through it.
		_constInt32._underlying = &_int32;
		MakeIndirect(_ptrConstInt32, "test.const Int32*", &_constInt32);
		MakeIndirect(_ptrOther, "test.OtherInt32*", &_otherInt32);
		MakeIndirect(_ptrBig, "test.Counted24*", &_big);
		MakeInterfaceSet(_setA, _listA, interfaceA);
		MakeInterfaceSet(_setB, _listB, interfaceB);
		MakeObjectRef(_refA, "test.RefA", &_setA, VALUEKIND::OBJECT_REF);
		MakeObjectRef(_refB, "test.RefB", &_setB, VALUEKIND::OBJECT_REF);
		MakeObjectRef(_setRefA, "test.SetA", &_setA, VALUEKIND::OBJECT_INTERFACES);
		MakeObjectRef(_setRefB, "test.SetB", &_setB, VALUEKIND::OBJECT_INTERFACES);
		_savedImplements = internal::implementsAllInterfaces;
		// Walks a null-terminated list and fails at the first interface whose bit is missing: an
		// object with 1 passes A (mask 1) and fails B (mask 2).
		internal::implementsAllInterfaces = [](const void* object, const void* const* interfaces) -> Bool {
			for (; *interfaces; ++interfaces)
				if (!(static_cast<const FlaggedObject*>(object)->_interfaces & (*interfaces == interfaceA ? 1u : 2u)))
					return false;
			return true;
		};
		// Calls two types similar as soon as one of them is test.OtherInt32. Pointers to Int32 and
		// to OtherInt32 therefore match, while a pointer to Counted24 still has to be refused.
		dataTypeLibTable.IsSimilar = [](const DataType* a, const DataType* b, Int32 mode) -> Bool {
			EXPECT_EQ(mode, 0);
			return std::string(a->GetId().GetCString()) == "test.OtherInt32" || std::string(b->GetId().GetCString()) == "test.OtherInt32";
		};
	}
	~DataTest() override { internal::implementsAllInterfaces = _savedImplements; }

	static void MakeIndirect(DataType& type, const char* id, const DataType* element)
	{
		MakeTypedRecord<void*>(type, id, VALUEKIND::INDIRECT | VALUEKIND::POINTER);
		type._underlying = element;
	}
	// Writes one interface and the null that ends the list. The set keeps the list's address, so
	// the list has to live as long as the set; both are fixture members.
	static void MakeInterfaceSet(DataType& set, const void* (&list)[2], const void* interface)
	{
		list[0] = interface;
		list[1] = nullptr;
		MakeBareRecord(set, "test.Set", 1, VALUEKIND::OBJECT_INTERFACES);
		set._members = list;
	}
	static void MakeObjectRef(DataType& type, const char* id, const DataType* set, UInt flags)
	{
		MakeTypedRecord<void*>(type, id, flags | VALUEKIND::INDIRECT);
		type._underlying = set;
	}

	DataTypeLibDouble _lib;
	// Filled in the constructor body before the hook is replaced, and written back by the
	// destructor.
	Bool (*_savedImplements)(const void*, const void* const*);
	DataType _int32, _otherInt32, _big, _generic, _dataType;
	DataType _ptrInt32, _ptrInt32Again, _constInt32, _ptrConstInt32, _ptrOther, _ptrBig;
	DataType _setA, _setB, _refA, _refB, _setRefA, _setRefB;
	const void* _listA[2];
	const void* _listB[2];
};

TEST_F(DataTest, TypedAccessFollowsTheCompatibilityRules)
{
	FlaggedObject both{3};
	FlaggedObject onlyA{1};
	struct Case
	{
		const char* _name;
		const DataType* _stored;
		const void* _value;
		const DataType* _requested;
		// 0 null, 1 the value address, 2 the container.
		int _expected;
	};
	Int32 number = 7;
	// An indirect value is the pointer itself, so the cases pass the address of this variable and
	// not the address of number.
	void* pointer = &number;
	void* objectBoth = &both;
	void* objectOnlyA = &onlyA;
	const std::vector<Case> cases = {
		{"null request", &_int32, &number, nullptr, 0},
		{"Data request", &_int32, &number, &_dataType, 2},
		{"empty Data", nullptr, nullptr, &_int32, 0},
		{"empty Data, Data request", nullptr, nullptr, &_dataType, 2},
		{"equal types", &_int32, &number, &_int32, 1},
		{"different plain types", &_int32, &number, &_otherInt32, 0},
		{"generic request", &_big, nullptr, &_generic, 1},
		{"object implements all", &_refA, &objectBoth, &_refB, 1},
		{"object lacks one", &_refA, &objectOnlyA, &_refB, 0},
		{"interface sets need a DataPtr", &_setRefB, &objectBoth, &_setRefA, 0},
		{"indirect, same element", &_ptrInt32, &pointer, &_ptrInt32Again, 1},
		{"indirect, const element stripped", &_ptrConstInt32, &pointer, &_ptrInt32, 1},
		{"indirect, similar element", &_ptrInt32, &pointer, &_ptrOther, 1},
		{"indirect, other element", &_ptrInt32, &pointer, &_ptrBig, 0},
		{"indirect against plain", &_ptrInt32, &pointer, &_int32, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._name);
		Data data;
		// Stands in for cases without a value of their own, such as the generic request, whose
		// stored type is _big.
		const Counted24 counted(1);
		if (c._stored)
		{
			ASSERT_EQ(data.Set(c._stored, c._value ? c._value : static_cast<const void*>(&counted)), nullptr);
		}
		// For _big the box holds the address of a separate block, so the value is one step further
		// away; for the other stored types the box is the value's address.
		const void* valueAddress = c._stored == &_big ? *data.GetBox() : static_cast<const void*>(data.GetBox());
		const void* expected = c._expected == 2 ? static_cast<const void*>(&data) : c._expected == 1 ? valueAddress : nullptr;
		EXPECT_EQ(data.GetTypedPtr(c._requested), expected);
	}
}

TEST_F(DataTest, EqualTypesGiveTheBoxForSmallValuesAndTheBlockForLargeOnes)
{
	Data small;
	const Int32 value = 42;
	ASSERT_EQ(small.Set(&_int32, &value), nullptr);
	EXPECT_EQ(small.GetTypedPtr(&_int32), static_cast<void*>(small.GetBox()));
	EXPECT_EQ(*static_cast<const Int32*>(small.GetTypedPtr(&_int32)), 42);
	Data large;
	const Counted24 counted(5);
	ASSERT_EQ(large.Set(&_big, &counted), nullptr);
	// The box of a large value contains the block's address, and GetTypedPtr must return that
	// address and not the box.
	EXPECT_EQ(large.GetTypedPtr(&_big), *large.GetBox());
	EXPECT_EQ(static_cast<const Counted24*>(large.GetTypedPtr(&_big))->_value, 5);
}

TEST_F(DataTest, DataPtrAcceptsInterfaceSetsWhoseObjectImplementsThem)
{
	FlaggedObject both{3};
	FlaggedObject onlyA{1};
	void* objectBoth = &both;
	void* objectOnlyA = &onlyA;
	// A DataPtr accepts here what a Data refuses in the table above: interface sets are compared
	// by asking the object. The result is the address of the stored object pointer, not the
	// object.
	EXPECT_EQ((DataPtr{&_setRefB, &objectBoth}.GetTypedPtr(&_setRefA)), &objectBoth);
	EXPECT_EQ((DataPtr{&_setRefA, &objectOnlyA}.GetTypedPtr(&_setRefB)), nullptr);
	// A Data returns itself when asked for the Data type; a DataPtr has no container to return and
	// gives null.
	EXPECT_EQ((DataPtr{&_int32, &both}.GetTypedPtr(&_dataType)), nullptr);
	EXPECT_EQ((DataPtr{nullptr, &both}.GetTypedPtr(&_int32)), nullptr);
	EXPECT_EQ((DataPtr{&_int32, &both}.GetTypedPtr(&_generic)), &both);
}

TEST_F(DataTest, SetWithANullTypeEmptiesTheContainer)
{
	Data data;
	const Counted24 counted(1);
	ASSERT_EQ(data.Set(&_big, &counted), nullptr);
	EXPECT_EQ(data.Set(nullptr, nullptr), nullptr);
	EXPECT_TRUE(data.IsEmpty());
	// The block still alive belongs to the local counted value; the container's copy has been
	// released.
	EXPECT_EQ(_system.GetLiveBlockCount(), 1);
}

TEST_F(DataTest, FailedConstructionOrCopyLeavesTheContainerEmpty)
{
	const Counted24 five(5);
	Data data;
	// The container starts with a value, so being empty afterwards shows that a failed Set also
	// drops the old content.
	ASSERT_EQ(data.Set(&_int32, &five._value), nullptr);
	_system.FailNextAllocations(1);
	EXPECT_NE(data.Set(&_big, &five), nullptr);
	EXPECT_TRUE(data.IsEmpty());

	// Makes the copy of a Counted24 holding 5 fail. The block for the new value is available this
	// time, so the failure comes later than the one above.
	Counted24::failingValue = 5;
	EXPECT_EQ(data.Set(&_big, &five), &datatypetest::copyFailure);
	EXPECT_TRUE(data.IsEmpty());

	Counted24::failingValue = -1;
	const Counted24 six(6);
	// Now the container already holds a value of the same type when the copy fails, and it must
	// still end up empty.
	ASSERT_EQ(data.Set(&_big, &six), nullptr);
	Counted24::failingValue = 5;
	EXPECT_EQ(data.Set(&_big, &five), &datatypetest::copyFailure);
	EXPECT_TRUE(data.IsEmpty());
	Counted24::failingValue = -1;
	// What remains are the counter blocks of the locals five and six, so the failed attempts kept
	// nothing.
	EXPECT_EQ(_system.GetLiveBlockCount(), 2);
}

TEST_F(DataTest, SetFromAnotherDataCopiesItsValueAndType)
{
	Data source;
	const Counted24 seven(7);
	ASSERT_EQ(source.Set(&_big, &seven), nullptr);
	Data target;
	const Int32 one = 1;
	ASSERT_EQ(target.Set(&_int32, &one), nullptr);
	// A value of the Data type is unwrapped: the target takes over the type and value inside the
	// source instead of nesting one Data in another.
	ASSERT_EQ(target.Set(&_dataType, &source), nullptr);
	EXPECT_EQ(target.GetType(), &_big);
	EXPECT_EQ(static_cast<const Counted24*>(target.GetTypedPtr(&_big))->_value, 7);
	EXPECT_NE(target.GetTypedPtr(&_big), source.GetTypedPtr(&_big));
	// Source and target are the same container here, so the value must not be destroyed before it
	// has been copied.
	ASSERT_EQ(target.Set(&_dataType, &target), nullptr);
	EXPECT_EQ(static_cast<const Counted24*>(target.GetTypedPtr(&_big))->_value, 7);
	Data empty;
	ASSERT_EQ(target.Set(&_dataType, &empty), nullptr);
	EXPECT_TRUE(target.IsEmpty());
	// One block for seven's counter and one for source's value.
	EXPECT_EQ(_system.GetLiveBlockCount(), 2);
}

TEST_F(DataTest, MovesLeaveTheSourceEmpty)
{
	Data a;
	const Counted24 three(3);
	ASSERT_EQ(a.Set(&_big, &three), nullptr);
	Data b(std::move(a));
	// The moved-from object is read on purpose: being empty is a promised state.
	EXPECT_TRUE(a.IsEmpty());
	EXPECT_EQ(static_cast<const Counted24*>(b.GetTypedPtr(&_big))->_value, 3);
	Data c;
	const Counted24 four(4);
	ASSERT_EQ(c.Set(&_big, &four), nullptr);
	// The target already owns a value, which has to be destroyed as it takes over the 3.
	c = std::move(b);
	EXPECT_TRUE(b.IsEmpty());
	EXPECT_EQ(static_cast<const Counted24*>(c.GetTypedPtr(&_big))->_value, 3);
	Data d;
	const Int32 small = 8;
	ASSERT_EQ(d.Set(&_int32, &small), nullptr);
	// Replaces a value held in the box with one held in a block, so type and storage form change
	// together.
	d = std::move(c);
	EXPECT_EQ(d.GetType(), &_big);
	// The counter blocks of three and four, and the value block now owned by d. The value in d
	// shares its counter with three.
	EXPECT_EQ(_system.GetLiveBlockCount(), 3);
}

// Data values as container elements: every growth, insertion and erasure moves
// them through their types' move operations; nothing is lost or freed twice.
TEST_F(DataTest, ArraysAndMapsOfDataKeepEveryValue)
{
	BaseArray<Data> array;
	for (Int i = 0; i < 40; ++i)
	{
		Data* slot = array.Append(Data());
		ASSERT_NE(slot, nullptr);
		const Counted24 big(i);
		const Int32 small = Int32(i);
		// Odd indexes get a large value in a block and even ones a small value in the box, so both
		// storage forms are moved side by side.
		ASSERT_EQ(i % 2 ? slot->Set(&_big, &big) : slot->Set(&_int32, &small), nullptr);
	}
	// Opens a gap of 30 elements at index 3 and closes it again, so the elements from 3 on are
	// moved twice and must be back at their old indexes.
	ASSERT_NE(array.InsertMoved(3, nullptr, 30), nullptr);
	ASSERT_TRUE(array.Erase(3, 30));
	for (Int i = 0; i < 40; ++i)
	{
		if (i % 2)
			ASSERT_EQ(static_cast<const Counted24*>(array[i].GetTypedPtr(&_big))->_value, i);
		else
			ASSERT_EQ(*static_cast<const Int32*>(array[i].GetTypedPtr(&_int32)), i);
	}
	// Of the 40 elements, 20 are large, which makes 1 + 40 = 41 blocks. Each counter block
	// outlives its local because the stored copy shares it.
	EXPECT_EQ(_system.GetLiveBlockCount(), 1 + 2 * 20) << "the buffer, and a value block and a counted block per big value";

	HashMap<Int, Data> map;
	for (Int i = 0; i < 100; ++i)
	{
		Bool created = false;
		auto* node = map.FindOrInsert(i, created)._node;
		ASSERT_TRUE(node && created);
		const Counted24 big(i);
		ASSERT_EQ(node->GetValue().Set(&_big, &big), nullptr);
	}
	ASSERT_TRUE(map.Erase(Int(50)));
	EXPECT_EQ(static_cast<const Counted24*>(map.Find(Int(99))->GetValue().GetTypedPtr(&_big))->_value, 99);
	// The map's blocks have to be gone before the final count, which is about the array alone.
	map.Reset();

	// Empties the elements in place and keeps the buffer, so they can still be inspected below;
	// Free then gives the buffer back.
	DestructDataRange(array.GetFirst(), array.GetCount());
	for (Int i = 0; i < 40; ++i)
		EXPECT_TRUE(array[i].IsEmpty());
	EXPECT_EQ(_system.GetLiveBlockCount(), 1) << "only the array's buffer is left";
	array.Free();
}

TEST_F(DataTest, TypesMatchAfterStrippingAndAlongIndirectKinds)
{
	DataType constBig;
	MakeBareRecord(constBig, "test.const Counted24", 24, VALUEKIND::CONST_QUALIFIED);
	constBig._underlying = &_big;
	DataType opaqueConstBig;
	MakeBareRecord(opaqueConstBig, "test.opaque", 24, VALUEKIND::OPAQUE_QUALIFIED);
	// Two wrappers lie one above the other, opaque over const over Counted24, so stripping a
	// single level would not be enough.
	opaqueConstBig._underlying = &constBig;
	DataType block;
	MakeBareRecord(block, "test.Block", 16, VALUEKIND::BLOCK);
	block._underlying = &_ptrInt32;
	DataType blockAgain;
	MakeBareRecord(blockAgain, "test.Block'", 16, VALUEKIND::BLOCK);
	// Matching the two blocks takes several steps: from block to pointer, from pointer to element,
	// and then past the const on one side.
	blockAgain._underlying = &_ptrConstInt32;
	DataType blockOfNothing;
	// Gets no underlying type, which supplies the case of a block without an element.
	MakeBareRecord(blockOfNothing, "test.Block0", 16, VALUEKIND::BLOCK);
	struct Case
	{
		const char* _name;
		const DataType* _a;
		const DataType* _b;
		Bool _match;
	};
	const std::vector<Case> cases = {
		{"b null", &_int32, nullptr, false},
		{"a null", nullptr, &_int32, false},
		{"same", &_big, &_big, true},
		{"wrappers stripped", &opaqueConstBig, &_big, true},
		{"plain different", &_int32, &_otherInt32, false},
		{"indirect to the same", &_ptrInt32, &_ptrInt32Again, true},
		{"indirect to const of the same", &_ptrConstInt32, &_ptrInt32, true},
		{"indirect to different", &_ptrInt32, &_ptrBig, false},
		{"blocks of matching pointers", &block, &blockAgain, true},
		{"b's element null", &block, &blockOfNothing, false},
		{"no shared kind", &block, &_ptrInt32, false},
	};
	// Type matching works on the records alone; no value is involved.
	for (const Case& c : cases)
		EXPECT_EQ(DataTypesMatch(c._a, c._b), c._match) << c._name;
}

TEST_F(DataTest, SourceLocationIsCopiedIntoItsOwnBlock)
{
	DataType locationType;
	MakeTypedRecord<SourceLocation>(locationType, "tarvo.SourceLocation");
	const SourceLocation here{"file.cpp", 12, nullptr};
	const SourceLocation there{"other.cpp", 34, nullptr};
	Data data;
	{
		// Without the registered type: an illegal-argument error, empty container.
		const Int32 value = 1;
		// A value is stored first, so the failing call has to clear it for the container to be
		// empty.
		ASSERT_EQ(data.Set(&_int32, &value), nullptr);
		EXPECT_NE(data.SetSourceLocation(&here), nullptr);
		EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
		EXPECT_TRUE(data.IsEmpty());
	}
	// From here to the end of the test the declaration resolves to locationType, so the same call
	// succeeds.
	datatypetest::DeclarationBinder binder(sourceLocationDataType, &locationType);
	ASSERT_EQ(data.SetSourceLocation(&here), nullptr);
	void* block = *data.GetBox();
	ASSERT_EQ(data.SetSourceLocation(&there), nullptr);
	// Setting a second location reuses the existing block: the address stays the same while file
	// and line change.
	EXPECT_EQ(*data.GetBox(), block);
	const auto* stored = static_cast<const SourceLocation*>(data.GetTypedPtr(&locationType));
	EXPECT_STREQ(stored->_file, "other.cpp");
	EXPECT_EQ(stored->GetLine(), 34);
	// Gives the block up, so the next call has to allocate again and meets the failure armed
	// below.
	data.Reset();
	_system.FailNextAllocations(1);
	EXPECT_NE(data.SetSourceLocation(&here), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::OUT_OF_MEMORY);
	EXPECT_TRUE(data.IsEmpty());
}

TEST_F(DataTest, TextsOfDataAndMembers)
{
	String* out = nullptr;
	Data empty;
	empty.ToString(out, nullptr);
	Member named{&_int32, Id("x")};
	named.ToString(out, nullptr);
	Member unnamed{&_int32, Id()};
	unnamed.ToString(out, nullptr);
	Member nothing{nullptr, Id()};
	nothing.ToString(out, nullptr);
	// In call order: an empty Data, a named member as type id, space and name, an unnamed one
	// without a trailing space, and a member without a type. The texts go to the recorder, so out
	// stays null.
	EXPECT_EQ(_recorder._texts, (std::vector<std::string>{"nulldata", "tarvo.Int32 x", "tarvo.Int32", "null"}));
	EXPECT_EQ(out, nullptr);
}

} // namespace
} // namespace tarvo
