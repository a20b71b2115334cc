/*
 * Exercises conversions between data types, the release of what a type record owns, and the
 * derived const, opaque and pointer forms. Conversions are stored on the target type; Convert and
 * Data::SetConverted pick one by source type and level. The fixtures build on each other:
 * ConversionTest supplies the records, MemberLayoutTest adds a library double and member lists,
 * and DerivedTypeTest binds parametric types for two of the forms. Errors reach _recorder, while
 * layout mismatches are printed, so those tests capture the output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datatypedoubles.h"
#include "tarvo/data.h"
#include "tarvo/memberlist.h"

namespace tarvo
{
namespace
{

using datatypetest::Counted24;
using datatypetest::DataTypeFixture;
using datatypetest::DataTypeLibDouble;
using datatypetest::DeclarationBinder;
using datatypetest::MakeBareRecord;
using datatypetest::MakeTypedRecord;
using datatypetest::TestParametricType;

// _int64 and _int32 are typed records with working element operations, while _bare has only an id
// and a size and shows what happens when an operation is absent.
class ConversionTest : public DataTypeFixture
{
protected:
	ConversionTest()
	{
		MakeTypedRecord<Int>(_int64, "tarvo.Int64");
		MakeTypedRecord<Int32>(_int32, "tarvo.Int32");
		MakeBareRecord(_bare, "tarvo.T", 24);
		MakeBareRecord(_generic, "Generic", 0, VALUEKIND::GENERIC);
		MakeBareRecord(_constInt64, "test.const Int64", 8, VALUEKIND::CONST_QUALIFIED);
		// This link is what lets a conversion to the const type end up at Int64 itself.
		_constInt64._underlying = &_int64;
	}
	void TearDown() override
	{
		// The conversion lists are allocated blocks owned by the records, so they are released
		// before the base fixture is torn down.
		_int64.ReleaseOwnedData();
		_int32.ReleaseOwnedData();
		DataTypeFixture::TearDown();
	}

	// A conversion that writes the level it was registered with.
	ErrorMarker AddLevel(Int32 level)
	{
		// The written value reveals which entry ran: level 3 with source 5 writes 3 * 1000 + 5 =
		// 3005, level 1 writes 1005.
		return _int64.AddConversion(&_int32, level, ConversionDelegate::Make([level](const DataPtr& destination, const ConstDataPtr& source) -> ErrorMarker {
			*static_cast<Int*>(destination._value) = Int(level) * 1000 + *static_cast<const Int32*>(source._value);
			return nullptr;
		}));
	}

	DataType _int64, _int32, _bare, _generic, _constInt64;
};

TEST_F(ConversionTest, ConvertFollowsItsSteps)
{
	// Levels 1 and 3 leave a gap at 2. The first entry whose level is at least the requested one
	// wins, so 0 gives 1005, 2 gives 3005 and 4 finds nothing.
	ASSERT_EQ(AddLevel(1), nullptr);
	ASSERT_EQ(AddLevel(3), nullptr);
	TestParametricType parametric("<>", 0, -1);
	DataType instance;
	MakeTypedRecord<Int>(instance, "test.Instance");
	// The instance has no conversions of its own, so Convert has to pass the request on to this
	// parametric type.
	instance._parametricType = &parametric;
	const Int32 five = 5;
	const Int wide = 77;
	struct Case
	{
		const char* _name;
		const DataType* _target;
		ConstDataPtr _source;
		Int32 _level;
		Int _written;
		const char* _error;
	};
	// The cases with level 9 show that equal types ignore the level. The request for -7 must find
	// level 1; compared as unsigned it would exceed both entries and fail.
	const std::vector<Case> cases = {
		{"null source type", &_int64, {nullptr, &five}, 0, -1, "Illegal argument: Condition srcType != nullptr not fulfilled. "},
		{"equal types copy", &_int64, {&_int64, &wide}, 9, 77, nullptr},
		{"const target is stripped", &_constInt64, {&_int64, &wide}, 9, 77, nullptr},
		{"generic target copies", &_generic, {&_int64, &wide}, 0, 77, nullptr},
		{"level 0 takes the first entry", &_int64, {&_int32, &five}, 0, 1005, nullptr},
		{"level 2 takes the level-3 entry", &_int64, {&_int32, &five}, 2, 3005, nullptr},
		{"level 3 takes the level-3 entry", &_int64, {&_int32, &five}, 3, 3005, nullptr},
		{"level 4 finds no entry", &_int64, {&_int32, &five}, 4, -1, "No known conversion from tarvo.Int32 to tarvo.Int64."},
		{"negative levels compare signed", &_int64, {&_int32, &five}, -7, 1005, nullptr},
		{"no entry for that source", &_int32, {&_int64, &wide}, 0, -1, "No known conversion from tarvo.Int64 to tarvo.Int32."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._name);
		// Reset for each case, so that a failed conversion can be seen to leave the destination
		// untouched at -1.
		Int destination = -1;
		const ErrorMarker error = c._target->Convert(&destination, c._source, c._level);
		EXPECT_EQ(destination, c._written);
		if (c._error)
		{
			EXPECT_NE(error, nullptr);
			EXPECT_EQ(_recorder.LastError()._message, c._error);
		}
		else
			EXPECT_EQ(error, nullptr);
	}
	// These two checks depend on the order of the cases: the first one records the illegal
	// argument, and the last one records the unknown conversion.
	EXPECT_EQ(_recorder._errors[0]._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::UNSUPPORTED_ARGUMENT);

	Int destination = 0;
	// The parametric type must receive the same destination and source pointers and the unchanged
	// level, even though 4 is above the levels registered on _int64.
	EXPECT_EQ(instance.Convert(&destination, {&_int32, &five}, 4), nullptr);
	ASSERT_EQ(parametric._conversions, 1);
	EXPECT_EQ(parametric._lastConversion._destination._type, &instance);
	EXPECT_EQ(parametric._lastConversion._destination._value, &destination);
	EXPECT_EQ(parametric._lastConversion._source._value, &five);
	EXPECT_EQ(parametric._lastConversion._level, 4);
}

TEST_F(ConversionTest, ADataHoldsAConvertedCopyOrNothing)
{
	ASSERT_EQ(AddLevel(1), nullptr);
	const Int32 five = 5;
	Data data;
	// Level 1 matches the single entry, so the Data holds 1 * 1000 + 5 = 1005. Level 2 further
	// down is above it and is refused.
	EXPECT_EQ(data.SetConverted(&_int64, {&_int32, &five}, 1), nullptr);
	EXPECT_EQ(data.GetType(), &_int64);
	const auto* held = static_cast<const Int*>(data.GetTypedPtr(&_int64));
	ASSERT_NE(held, nullptr);
	EXPECT_EQ(*held, 1005);

	// A refused conversion also drops what the container held before.
	EXPECT_NE(data.SetConverted(&_int64, {&_int32, &five}, 2), nullptr);
	EXPECT_EQ(_recorder.LastError()._message, "No known conversion from tarvo.Int32 to tarvo.Int64.");
	EXPECT_TRUE(data.IsEmpty());
}

TEST_F(ConversionTest, ConvertBetweenEqualTypesWithoutCopyGivesItsError)
{
	char value[24] = {};
	// Equal types take the copy path, and _bare has no copy operation. The error of the default
	// CopyFrom must come through Convert instead of being dropped.
	EXPECT_NE(_bare.Convert(value, {&_bare, value}, 0), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::FUNCTION_NOT_IMPLEMENTED);
	EXPECT_EQ(_recorder.LastError()._message, "Function CopyFrom not implemented by tarvo.T.");
}

TEST_F(ConversionTest, AddConversionAppendsAndDestroysTheDelegateWhenFull)
{
	// Sixteen entries fill the list exactly, so the next append has to grow it.
	for (Int32 level = 0; level < 16; ++level)
		ASSERT_EQ(AddLevel(level), nullptr);
	EXPECT_EQ(_int64._conversions._capacity, 16);
	for (Int i = 0; i < 16; ++i)
		EXPECT_EQ(_int64._conversions._entries[i]._level, Int32(i));
	// The shared pointer acts as a probe. The delegate's captured copy raises the use count, and a
	// count back at 1 proves that the delegate was destroyed although it was never stored.
	auto held = std::make_shared<int>(1);
	_system.FailNextAllocations(1);
	EXPECT_NE(_int64.AddConversion(&_int32, 99, ConversionDelegate::Make([held](const DataPtr&, const ConstDataPtr&) -> ErrorMarker { return nullptr; })),
		nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::OUT_OF_MEMORY);
	EXPECT_EQ(held.use_count(), 1);
	EXPECT_EQ(_int64._conversions._count, 16);
	// The list must stay usable after the failed growth. This append doubles the capacity from 16
	// to 32 and lands at index 16, behind the old entries.
	ASSERT_EQ(AddLevel(16), nullptr);
	EXPECT_EQ(_int64._conversions._capacity, 32);
	EXPECT_EQ(_int64._conversions._entries[16]._level, 16);
}

class MemberLayoutTest : public ConversionTest
{
protected:
	// A zeroed list of n members, as the library allocates it.
	static MemberList* NewList(Int n)
	{
		// The members follow the header in the same block, so one allocation covers both. The
		// memory arrives zeroed, which makes the count the only header field to set.
		const Int size = Int(sizeof(MemberList) + size_t(n) * sizeof(Member));
		auto* list = static_cast<MemberList*>(systemMethodTable.AllocClear(size, nullptr));
		list->_count = n;
		return list;
	}

	DataTypeLibDouble _lib;
	// Static because the function placed in the library table is a lambda without captures and
	// cannot reach the test object.
	static inline const Int* offsets = nullptr;
};

TEST_F(MemberLayoutTest, SetMembersReportsEachMismatchAndGoesOn)
{
	// The first list is the layout described by the structure, the second the record's own. They
	// differ only in member c, Int32 against Int64.
	MemberList* described = NewList(3);
	MemberList* own = NewList(3);
	const DataType* types[3] = {&_int32, &_int64, &_int32};
	const char* names[3] = {"a", "b", "c"};
	for (Int i = 0; i < 3; ++i)
	{
		// The list memory is raw zeroed storage, so the members are constructed in place.
		new (&described->GetMembers()[i]) Member{types[i], Id(names[i])};
		new (&own->GetMembers()[i]) Member{i == 2 ? &_int64 : types[i], Id(names[i])};
	}
	DataType structure;
	MakeBareRecord(structure, "test.Struct", 24, VALUEKIND::TUPLE);
	structure._members = described;
	static const Int libraryOffsets[3] = {0, 8, 16};
	offsets = libraryOffsets;
	dataTypeLibTable.GetMemberOffsets = [](const DataType*) { return MemberOffsets{offsets, 3}; };
	DataType record;
	MakeBareRecord(record, "test.Record", 24);
	// The library gives offsets 0, 8 and 16. Only b differs, with 4 against 8, so b reports its
	// offset, c its type and a nothing.
	const Int expected[3] = {0, 4, 16};
	testkit::StdoutCapture capture;
	record.SetMembers(&structure, own, expected);
	const std::string output = capture.Finish();
	EXPECT_EQ(record._underlying, &structure);
	// The list is installed in spite of the mismatches, which are reported without stopping the
	// call.
	EXPECT_EQ(record._members, own);
	const size_t offsetLine = output.find("CRITICAL: Offset mismatch of member tarvo.Int64 b of test.Record.");
	const size_t typeLine = output.find("CRITICAL: Type mismatch of member tarvo.Int64 c of test.Record.");
	ASSERT_NE(offsetLine, std::string::npos) << output;
	ASSERT_NE(typeLine, std::string::npos) << output;
	// The line for b comes before the line for c, which shows that the check continued past the
	// first mismatch.
	EXPECT_LT(offsetLine, typeLine);
	EXPECT_NE(output.find("CRITICAL: Stop [", offsetLine), std::string::npos);
	EXPECT_NE(output.find("CRITICAL: Stop [", typeLine), std::string::npos);
	EXPECT_EQ(output.find("mismatch of member tarvo.Int32 a"), std::string::npos);
	// Neither record carries OWNS_MEMBERS, so the test frees both lists itself.
	MemberList::Free(described);
	MemberList::Free(own);
}

TEST_F(MemberLayoutTest, ReleaseFreesOwnedMembersConversionsAndTheDerivedTreeOnce)
{
	TestParametricType constForm(" const", VALUEKIND::CONST_QUALIFIED, Int(DERIVEDTYPE::CONST));
	TestParametricType pointerForm("*", VALUEKIND::POINTER | VALUEKIND::INDIRECT, Int(DERIVEDTYPE::POINTER));
	DataType tuple;
	MakeBareRecord(tuple, "test.Tuple", 16, VALUEKIND::TUPLE | VALUEKIND::OWNS_MEMBERS);
	MemberList* list = NewList(2);
	new (&list->GetMembers()[0]) Member{&_int32, Id()};
	ASSERT_TRUE(list->GetMembers()[1]._name.Init("counted", true));
	list->GetMembers()[1]._type = &_int64;
	// The leaves are a separate block hanging off the list, so freeing the list block alone would
	// leave them behind.
	list->_leaves = {static_cast<UInt*>(systemMethodTable.Alloc(16, nullptr)), 2, 2};
	tuple._members = list;
	tuple._underlying = &_int32;
	ASSERT_EQ(tuple.AddConversion(&_int32, 0, ConversionDelegate::Make([](const DataPtr&, const ConstDataPtr&) -> ErrorMarker { return nullptr; })),
		nullptr);
	// tuple -> const, tuple -> pointer -> const of the pointer.
	DataType* c = constForm.MakeRecord(&tuple);
	DataType* p = pointerForm.MakeRecord(&tuple);
	DataType* pc = constForm.MakeRecord(p);
	// Release finds derived types through these slots. The const form of the pointer hangs only
	// from p, so releasing the tuple has to descend two levels.
	tuple._derived[Int(DERIVEDTYPE::CONST)] = c;
	tuple._derived[Int(DERIVEDTYPE::POINTER)] = p;
	p->_derived[Int(DERIVEDTYPE::CONST)] = pc;

	tuple.ReleaseOwnedData();
	// Zero live blocks covers the member list, its leaves, the conversion list and the three
	// derived records together.
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	EXPECT_EQ(tuple._members, nullptr);
	EXPECT_EQ(tuple._underlying, nullptr);
	EXPECT_EQ(tuple._conversions._count, 0);
	for (DataType* derived : tuple._derived)
		EXPECT_EQ(derived, nullptr);
	// A second release must not free anything again, so the number of frees has to stay the same.
	const Int frees = _system.GetFreeCount();
	tuple.ReleaseOwnedData();
	EXPECT_EQ(_system.GetFreeCount(), frees);
}

TEST_F(MemberLayoutTest, WrappersAndFunctionsOwnNoMembersInterfaceSetsOwnTheirList)
{
	struct Case
	{
		UInt _flags;
		Bool _freed;
	};
	// OWNS_MEMBERS alone does not decide. Const and opaque wrappers and functions keep their hands
	// off the list even with that flag, and FUNCTION also overrides OBJECT_INTERFACES, which
	// otherwise implies ownership.
	const std::vector<Case> cases = {
		{VALUEKIND::OWNS_MEMBERS | VALUEKIND::CONST_QUALIFIED, false},
		{VALUEKIND::OWNS_MEMBERS | VALUEKIND::OPAQUE_QUALIFIED, false},
		{VALUEKIND::OWNS_MEMBERS | VALUEKIND::FUNCTION, false},
		{VALUEKIND::OBJECT_INTERFACES, true},
		{VALUEKIND::OBJECT_INTERFACES | VALUEKIND::FUNCTION, false},
		{0, false},
	};
	for (const Case& c : cases)
	{
		DataType type;
		MakeBareRecord(type, "test.T", 8, c._flags);
		// A zeroed header is a valid list with no members, enough to see whether the record frees
		// it.
		void* block = systemMethodTable.AllocClear(sizeof(MemberList), nullptr);
		type._members = block;
		type.ReleaseOwnedData();
		EXPECT_EQ(type._members == nullptr, c._freed) << std::hex << c._flags;
		// Where the record does not own the list, the block is still live and has to be freed
		// here.
		if (!c._freed)
			systemMethodTable.Free(block);
	}
}

// Binds the const and opaque forms only; the pointer form stays unbound for the error test. The
// binders are declared after the parametric types, so they are destroyed while the types they
// refer to still exist.
class DerivedTypeTest : public ConversionTest
{
protected:
	DerivedTypeTest()
		: _const(" const", VALUEKIND::CONST_QUALIFIED, Int(DERIVEDTYPE::CONST)),
		  _opaque(" opaque", VALUEKIND::OPAQUE_QUALIFIED, Int(DERIVEDTYPE::OPAQUE)),
		  _bindConst(*derivedParametricTypes[Int(DERIVEDTYPE::CONST)], static_cast<ParametricType*>(&_const)),
		  _bindOpaque(*derivedParametricTypes[Int(DERIVEDTYPE::OPAQUE)], static_cast<ParametricType*>(&_opaque))
	{
	}
	TestParametricType _const;
	TestParametricType _opaque;
	DeclarationBinder _bindConst;
	DeclarationBinder _bindOpaque;
};

TEST_F(DerivedTypeTest, GetFormsReadTheCacheFirstAndInstantiateOtherwise)
{
	const DataType* c = GetConstType(&_int32);
	ASSERT_NE(c, nullptr);
	// The first request instantiates the form with one unnamed type argument and no integers. The
	// second must return the same record with the counter still at 1.
	EXPECT_EQ(_const._instantiations, 1);
	EXPECT_EQ(_const._lastArgumentCount, 1);
	EXPECT_TRUE(_const._lastArgumentNameEmpty);
	EXPECT_EQ(_const._lastIntegerCount, 0);
	EXPECT_EQ(c->_underlying, &_int32);
	EXPECT_EQ(GetConstType(&_int32), c);
	EXPECT_EQ(_const._instantiations, 1);
}

TEST_F(DerivedTypeTest, UnboundFormsAndNullTypesGiveNullWithTheirErrors)
{
	EXPECT_EQ(GetPointerType(&_int32), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::NULL_RETURN);
	EXPECT_EQ(GetConstType(nullptr), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::NULLPTR);
	// The count of zero shows that a null type is rejected before the parametric type is asked to
	// instantiate anything.
	EXPECT_EQ(_const._instantiations, 0);
	const DataTypeResult result = InstantiateParametricType(&_const, nullptr, {nullptr, 0});
	EXPECT_NE(result._error, nullptr);
	EXPECT_EQ(result._type, nullptr);
}

TEST_F(DerivedTypeTest, ConstIsPushedBelowOpaque)
{
	const DataType* opaque = GetOpaqueType(&_int32);
	ASSERT_NE(opaque, nullptr);
	const DataType* constOfOpaque = opaque->GetConst();
	ASSERT_NE(constOfOpaque, nullptr);
	EXPECT_TRUE(constOfOpaque->Has(VALUEKIND::OPAQUE_QUALIFIED));
	// The const of an opaque Int32 is an opaque wrapper around const Int32, not a const wrapper
	// around the opaque type. Code that looks for the const flag must therefore look below the
	// opaque level.
	EXPECT_EQ(constOfOpaque->_underlying, GetConstType(&_int32));
	EXPECT_EQ(constOfOpaque->GetCanonicalType(), constOfOpaque->_underlying->Has(VALUEKIND::CONST_QUALIFIED) ? constOfOpaque->GetConst() : nullptr);
	EXPECT_EQ(_int32.GetConst(), GetConstType(&_int32));
	// Asking a const type for its const form returns the type itself, so no double const arises.
	EXPECT_EQ(_int32.GetConst()->GetConst(), _int32.GetConst());
}

TEST_F(DerivedTypeTest, GetDataTypeByIdAsksTheLibrary)
{
	DataTypeLibDouble lib;
	// Static because the lookup function below has no captures. It is assigned separately, so
	// every run of the test points it at the current fixture's record.
	static const DataType* known = nullptr;
	known = &_int32;
	dataTypeLibTable.FindDataType = [](const Id& id) -> const DataType* { return id == Id("tarvo.Int32") ? known : nullptr; };
	EXPECT_EQ(GetDataTypeById(Id("tarvo.Int32"))._type, &_int32);
	const DataTypeResult unknown = GetDataTypeById(Id("test.Nothing"));
	EXPECT_EQ(unknown._type, nullptr);
	EXPECT_NE(unknown._error, nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(_recorder.LastError()._message, "Unknown datatype test.Nothing.");
}

} // namespace
} // namespace tarvo
