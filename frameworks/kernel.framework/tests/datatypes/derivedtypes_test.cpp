// Derived types: the names, sizes and flags of each kind, the one record per
// type and kind, the refused qualifiers, and the operations of references,
// blocks and results on real values.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "datatypes/builtintypesfixture.h"
#include "datatypes/recordingserializer.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "tarvo/array.h"
#include "tarvo/countedblock.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/genericbasearray.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/system.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/textresult.h"

namespace tarvo::testing
{
namespace
{

// The tests derive from records the fixture owns instead of the registered built-ins. Derived
// records hang in the cache words of the type they were derived from, so releasing the four base
// records in the destructor also releases what the tests derived from them. Errors that the
// builders make are read from the fixture's list, made.
class DerivedTypesTest : public BuiltinTypesFixture
{
protected:
	DerivedTypesTest()
	{
		_int32 = Copy("tarvo.Int32");
		_float64 = Copy("tarvo.Float64");
		_void = Copy("void");
		_object._id = Id("test.Object");
		_object._size = 8;
		_object._alignment = 8;
		_object._flags = VALUEKIND::OBJECT_INTERFACES | VALUEKIND::BOX_INLINE;
		// A value of this type is a word that holds the object's address, so both counting
		// functions read the word first and count on the block it names.
		_object._operations.AddReference = [](const DataType*, const void* value) { AddReference(*static_cast<void* const*>(value)); };
		_object._operations.RemoveReference = [](const DataType*, const void* value) {
			ReleaseReference(*static_cast<void* const*>(value));
		};
		// Installed after the two counting functions were set: the defaults fill the other slots
		// and keep what is already there.
		_object.InstallDefaultOperations();
	}

	~DerivedTypesTest() override
	{
		// Any record a test fills or copies for itself is not in this list and has to be released
		// by that test.
		for (DataType* record : {&_int32, &_float64, &_void, &_object})
			record->ReleaseOwnedData();
	}

	// A record of its own with a built-in's fields and operations.
	static DataType Copy(const char* name)
	{
		// The members, the underlying type and the cached derived types are not copied, so
		// deriving from the copy leaves the built-in's own cache words alone. A derived record
		// refers to its base by address; derive only once the copy has reached its final variable.
		const DataType* source = Type(name);
		DataType record;
		record._id = source->_id;
		record._size = source->_size;
		record._alignment = source->_alignment;
		record._flags = source->_flags;
		record._operations = source->_operations;
		return record;
	}

	const DataType* Derive(const DataType* type, DERIVEDTYPE which)
	{
		// The local made hides the fixture's error list of the same name. A failure is reported
		// but does not end the test, so the caller can still get null here.
		const DataTypeResult made = GetDerivedTypeBuilder(which)(type, _parametric);
		EXPECT_EQ(made._error, nullptr);
		return made._type;
	}

	// A counted block holding one Int32, with one reference.
	static Int32* NewCountedInt(Int32 value)
	{
		// A new block starts with no reference at all; the AddReference below makes it 1, and one
		// ReleaseReference then frees it.
		auto* block = static_cast<Int32*>(systemMethodTable.Alloc(Int(sizeof(Int32)), TARVO_SOURCE_LOCATION));
		*block = value;
		AddReference(block);
		return block;
	}

	// The counter word moves by COUNT_STEP for each reference, so the division gives the number of
	// references and drops whatever is kept below one step.
	static UInt References(const void* block) { return CountedBlockHeader::Of(block)->Count().load() / CountedBlockHeader::COUNT_STEP; }

	DataType _int32;
	DataType _float64;
	DataType _void;
	DataType _object;
	// Not a real object: the builders only store the address and the tests compare it, so nothing
	// may follow this pointer.
	ParametricType* const _parametric = reinterpret_cast<ParametricType*>(0x1000);
};

// What one derived kind of tarvo.Int32 has to look like; the test walks a table of these rows.
struct KindCase
{
	DERIVEDTYPE _which;
	const char* _name;
	Int _size;
	Int _alignment;
	UInt _flags;
};

TEST_F(DerivedTypesTest, EachKindHasItsNameSizeFlagsAndOneRecordInItsCacheWord)
{
	// The flags of tarvo.Int32 itself. A constant or opaque form keeps them and adds its own bit,
	// whereas the other kinds have flags of their own.
	constexpr UInt INT32_FLAGS = 0x7ac000000000000;
	// The sizes follow from the layouts. Qualified forms keep the 4 bytes of the value, and
	// pointers and references are one word. A block is an address and a count, 16 bytes, and a
	// strided block adds the stride, 24. A result is the 8-byte error word and the 4-byte value,
	// rounded up from 12 to 16 by the alignment of 8.
	const KindCase cases[] = {
		{DERIVEDTYPE::CONST, "tarvo.Int32-c", 4, 4, VALUEKIND::CONST_QUALIFIED | INT32_FLAGS},
		{DERIVEDTYPE::OPAQUE, "tarvo.Int32-o", 4, 4, VALUEKIND::OPAQUE_QUALIFIED | INT32_FLAGS},
		{DERIVEDTYPE::POINTER, "tarvo.Int32*", 8, 8, 0x07e4000000100000},
		{DERIVEDTYPE::LV_REFERENCE, "tarvo.Int32&", 8, 8, 0x07e4000000104000},
		{DERIVEDTYPE::RV_REFERENCE, "tarvo.Int32&&", 8, 8, 0x07e4000000108000},
		{DERIVEDTYPE::UNIQUE_REFERENCE, "tarvo.Int32+", 8, 8, 0x1000000 | VALUEKIND::BOX_INLINE},
		{DERIVEDTYPE::STRONG_REFERENCE, "tarvo.Int32-R", 8, 8, 0x04e0000000200000},
		{DERIVEDTYPE::COW_REFERENCE, "tarvo.Int32-C", 8, 8, 0x00e0000000400000},
		{DERIVEDTYPE::ACOW_REFERENCE, "tarvo.Int32-A", 8, 8, 0x00e0000000800000},
		{DERIVEDTYPE::BLOCK, "tarvo.Int32-B", 16, 8, 0x2000000},
		{DERIVEDTYPE::STRIDED_BLOCK, "tarvo.Int32-S", 24, 8, 0x4000000},
		{DERIVEDTYPE::RESULT, "tarvo.Int32?", 16, 8, 0x8000000},
	};
	for (const KindCase& c : cases)
	{
		SCOPED_TRACE(c._name);
		const DataType* derived = Derive(&_int32, c._which);
		ASSERT_NE(derived, nullptr);
		EXPECT_STREQ(derived->GetId().GetCString(), c._name);
		EXPECT_EQ(derived->_size, c._size);
		EXPECT_EQ(derived->_alignment, c._alignment);
		EXPECT_EQ(derived->_flags, c._flags);
		EXPECT_EQ(derived->_underlying, &_int32);
		EXPECT_EQ(derived->_parametricType, _parametric);
		// The builder has stored the record in the base's cache word for this kind, which is what
		// makes the next request return the same address.
		EXPECT_EQ(_int32.GetDerivedType(c._which), derived);
		EXPECT_EQ(Derive(&_int32, c._which), derived) << "the second request gives the cached record";
	}
	EXPECT_TRUE(made.empty());
	// The constant form of a derived type follows the suffix rule too.
	EXPECT_STREQ(Derive(_int32.GetDerivedType(DERIVEDTYPE::POINTER), DERIVEDTYPE::CONST)->GetId().GetCString(), "tarvo.Int32*c");
	EXPECT_STREQ(Derive(_int32.GetDerivedType(DERIVEDTYPE::LV_REFERENCE), DERIVEDTYPE::CONST)->GetId().GetCString(), "tarvo.Int32&-c");
}

TEST_F(DerivedTypesTest, NamesTakeAHyphenOnlyBeforeALetterAfterAPlainName)
{
	// Each row is a name and a suffix, then the expected id. Both "tarvo.Int32" and "tarvo.Foo#1"
	// end in a digit, but only the first takes the hyphen, so the last character alone does not
	// decide. After "&" a letter takes one too; after "*", ">" and "?" it does not.
	const std::pair<const char*, const char*> cases[][2] = {
		{{"tarvo.Int32", "c"}, {"tarvo.Int32-c", nullptr}},
		{{"tarvo.Int32", "*"}, {"tarvo.Int32*", nullptr}},
		{{"tarvo.Int32*", "c"}, {"tarvo.Int32*c", nullptr}},
		{{"tarvo.Int32&", "c"}, {"tarvo.Int32&-c", nullptr}},
		{{"tarvo.Foo#1", "R"}, {"tarvo.Foo#1R", nullptr}},
		{{"<a,b>", "C"}, {"<a,b>C", nullptr}},
		{{"tarvo.Int32?", "B"}, {"tarvo.Int32?B", nullptr}},
	};
	for (const auto& c : cases)
	{
		Id out;
		ASSERT_EQ(MakeDerivedId(out, Id(c[0].first), c[0].second), nullptr);
		EXPECT_STREQ(out.GetCString(), c[1].first);
	}
	// "tarvo.Int32" and 4084 "*" fill an Id; one more does not.
	Id longest;
	// 11 + 4083 = 4094 characters, so the star added by the next call makes exactly the 4095 that
	// are allowed.
	const std::string fits = "tarvo.Int32" + std::string(4083, '*');
	ASSERT_TRUE(longest.Init(fits.c_str(), true));
	Id out;
	EXPECT_EQ(MakeDerivedId(out, longest, "*"), nullptr);
	EXPECT_EQ(out.GetLength(), 4095);
	made.clear();
	// The refused call empties its output, so the full name is kept in a second Id to serve as the
	// input.
	const Id full = out;
	EXPECT_NE(MakeDerivedId(out, full, "*"), nullptr);
	EXPECT_TRUE(out.IsEmpty());
	ASSERT_FALSE(made.empty());
	EXPECT_EQ(made.back()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(made.back()._message, "The name of a derived type is longer than 4095 characters.");
}

TEST_F(DerivedTypesTest, QualifiersAreRefusedOnlyWhereTheyWouldRepeat)
{
	// CONST is refused when either qualifier is present, OPAQUE only when the opaque one is. So
	// constant first and opaque second works, and the reverse order does not.
	const DataType* constant = Derive(&_int32, DERIVEDTYPE::CONST);
	const DataTypeResult constOfConst = GetDerivedTypeBuilder(DERIVEDTYPE::CONST)(constant, _parametric);
	EXPECT_NE(constOfConst._error, nullptr);
	EXPECT_EQ(constOfConst._type, nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(made[0]._message, "Illegal argument: Condition !Bool(type->GetValueKind() & VALUEKIND::QUALIFIER_MASK) not fulfilled. ");

	const DataType* opaqueConst = Derive(constant, DERIVEDTYPE::OPAQUE);
	ASSERT_NE(opaqueConst, nullptr);
	// The hyphen is written once: "tarvo.Int32-c" takes the "o" directly.
	EXPECT_STREQ(opaqueConst->GetId().GetCString(), "tarvo.Int32-co");
	EXPECT_TRUE(opaqueConst->Has(VALUEKIND::CONST_QUALIFIED) && opaqueConst->Has(VALUEKIND::OPAQUE_QUALIFIED));

	made.clear();
	EXPECT_EQ(GetDerivedTypeBuilder(DERIVEDTYPE::OPAQUE)(opaqueConst, _parametric)._type, nullptr);
	EXPECT_EQ(GetDerivedTypeBuilder(DERIVEDTYPE::CONST)(Derive(&_int32, DERIVEDTYPE::OPAQUE), _parametric)._type, nullptr);
	ASSERT_EQ(made.size(), 2u);
	EXPECT_EQ(made[0]._message, "Illegal argument: Condition !Bool(type->GetValueKind() & VALUEKIND::OPAQUE_QUALIFIED) not fulfilled. ");
	EXPECT_EQ(made[1]._message, "Illegal argument: Condition !Bool(type->GetValueKind() & VALUEKIND::QUALIFIER_MASK) not fulfilled. ");
}

TEST_F(DerivedTypesTest, QualifiedFormsShareTheMembersOfAStructureWithoutOwningThem)
{
	// Stands for a member list; taken back before the structure is released.
	static Int members = 0;
	DataType structure = Copy("tarvo.Int32");
	structure._id = Id("test.Structure");
	structure._flags = VALUEKIND::OWNS_MEMBERS | VALUEKIND::TUPLE | VALUEKIND::MARKED | VALUEKIND::BITWISE_COPY;
	structure._members = &members;
	for (const DERIVEDTYPE which : {DERIVEDTYPE::CONST, DERIVEDTYPE::OPAQUE})
	{
		const DataType* qualified = Derive(&structure, which);
		ASSERT_NE(qualified, nullptr);
		const UInt bit = which == DERIVEDTYPE::CONST ? VALUEKIND::CONST_QUALIFIED : VALUEKIND::OPAQUE_QUALIFIED;
		// Without OWNS_MEMBERS a qualified record leaves the shared list alone when it is
		// released; with the flag, one list would have several owners.
		EXPECT_EQ(qualified->_flags, bit | (structure._flags & ~VALUEKIND::OWNS_MEMBERS));
		EXPECT_EQ(qualified->_members, &members);
		EXPECT_EQ(qualified->_underlying, &structure);
	}
	// The structure still carries OWNS_MEMBERS, and its release would treat the static integer as
	// a list of its own.
	structure._members = nullptr;
	structure.ReleaseOwnedData();
}

TEST_F(DerivedTypesTest, AnExhaustedAllocatorGivesOutOfMemoryAndLeavesNothingBehind)
{
	const Int live = _allocator.GetLiveBlockCount();
	// The record, the name's buffer and the name: each failure in turn.
	for (Int successes = 0; successes < 3; ++successes)
		for (DERIVEDTYPE which : {DERIVEDTYPE::CONST, DERIVEDTYPE::POINTER, DERIVEDTYPE::RESULT})
		{
			made.clear();
			// With 0 successes the record itself is refused, with 1 the name's buffer, with 2 the
			// name. The later the failure, the more blocks the builder has to give back before it
			// returns.
			_allocator.FailAllocationsAfter(successes);
			const DataTypeResult result = GetDerivedTypeBuilder(which)(&_int32, _parametric);
			_allocator.StopFailing();
			EXPECT_EQ(result._type, nullptr) << successes << " " << Int(which);
			ASSERT_EQ(made.size(), 1u);
			EXPECT_EQ(made[0]._kind, TEXTERROR::OUT_OF_MEMORY);
			// The cache word is written only for a finished record; a half-built one left here
			// would be handed out by the next request.
			EXPECT_EQ(_int32.GetDerivedType(which), nullptr);
			EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
		}
	EXPECT_NE(Derive(&_int32, DERIVEDTYPE::POINTER), nullptr) << "a later request succeeds";
}

TEST_F(DerivedTypesTest, ResultsKeepTheErrorWordBeforeTheValue)
{
	const DataType* ofVoid = Derive(&_void, DERIVEDTYPE::RESULT);
	EXPECT_STREQ(ofVoid->GetId().GetCString(), "void?");
	// A result of void has no value part, so the error word is all of it.
	EXPECT_EQ(ofVoid->_size, 8);
	EXPECT_EQ(ofVoid->_flags, VALUEKIND::RESULT | VALUEKIND::BOX_INLINE);
	EXPECT_EQ(Derive(&_float64, DERIVEDTYPE::RESULT)->_size, 16);
	DataType wide = Copy("tarvo.SourceLocation");
	// Raising the alignment to 16 moves the value from offset 8 to offset 16, so the error word
	// takes up 16 of the 32 bytes.
	wide._alignment = 16;
	const DataType* ofWide = Derive(&wide, DERIVEDTYPE::RESULT);
	EXPECT_EQ(ofWide->_size, 32);
	EXPECT_EQ(ofWide->_alignment, 16);
	wide.ReleaseOwnedData();

	const DataType* ofInt = Derive(&_int32, DERIVEDTYPE::RESULT);
	// Lays the bytes out as the type describes them: the error word at offset 0 and the value at
	// offset 8.
	struct
	{
		ErrorMarker _error;
		Int32 _value;
	} result{};
	ofInt->_operations.Construct(ofInt, &result, 1);
	result._value = 42;
	EXPECT_EQ(Text(ofInt, &result), "42");
	ErrorInterface* none = nullptr;
	// The marker is not null, so the value 42 is no longer shown, but it refers to a null error,
	// which has no text to give either.
	result._error = &none;
	EXPECT_EQ(Text(ofInt, &result), "") << "an error reference that refers to no error reads empty";

	testkit::StdoutCapture capture;
	// These three can't return an error, so they print a stop line and answer with a fixed value:
	// false, -2, which is no order, and 0. DescribeIO below does return an ErrorMarker and reports
	// through it.
	EXPECT_FALSE(ofInt->_operations.IsEqual(ofInt, &result, &result, 0));
	EXPECT_EQ(ofInt->_operations.Compare(ofInt, &result, &result), -2);
	EXPECT_EQ(ofInt->_operations.GetHashCode(ofInt, &result), 0u);
	const std::string output = capture.Finish();
	for (const char* function : {"IsEqual", "Compare", "GetHashCode"})
		EXPECT_NE(output.find(std::string("Stop: Function ") + function + " not implemented by tarvo.Int32?."), std::string::npos) << output;
	made.clear();
	EXPECT_NE(ofInt->_operations.DescribeIO(ofInt, nullptr), nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._message, "Function DescribeIO not implemented by tarvo.Int32?.");
}

TEST_F(DerivedTypesTest, AFailedBoxCopyOfAResultEndsTheValueAndFreesItsBlock)
{
	// Static because the two functions below go into plain function pointers and so can't capture
	// locals.
	static Int ended = 0;
	static ErrorInterface* refusal = nullptr;
	DataType failing = Copy("tarvo.Int32");
	failing._id = Id("test.Failing");
	failing._flags = 0;
	failing._operations.CopyFrom = [](const DataType*, void*, const void*, Int) -> ErrorMarker { return &refusal; };
	// Adds the count instead of setting a flag, so a value that is ended twice would show as 2.
	failing._operations.Destruct = [](const DataType*, void*, Int count) { ended += count; };
	const DataType* result = Derive(&failing, DERIVEDTYPE::RESULT);
	ASSERT_NE(result, nullptr);
	ValueBox source = nullptr;
	ASSERT_EQ(result->_operations.BoxConstruct(result, &source), nullptr);
	const Int live = _allocator.GetLiveBlockCount();
	// Starts as a non-null address, so the null found after the call shows that the call cleared
	// it.
	ValueBox copy = &source;
	// Reset after the source box was made, so that only the failed copy is counted.
	ended = 0;
	EXPECT_EQ(result->_operations.BoxCopyConstruct(result, &copy, &source), &refusal);
	EXPECT_EQ(copy, nullptr);
	EXPECT_EQ(ended, 1) << "the constructed value is ended";
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "and its block freed";
	// The source box is still whole and is ended by hand before the type that describes it is
	// released.
	result->_operations.BoxDestruct(result, &source);
	failing.ReleaseOwnedData();
}

TEST_F(DerivedTypesTest, AResultOfVoidShowsItsAddressAndStopsWhereCoreComparisonsStop)
{
	const DataType* ofVoid = Derive(&_void, DERIVEDTYPE::RESULT);
	// Two separate null markers; the second is used for the text so that the address shown can't
	// be mistaken for that of the array's first operation operand.
	const ErrorMarker values[2] = {};
	char address[32];
	// Sixteen upper-case hexadecimal digits with leading zeros; the comparison is on the exact
	// text.
	snprintf(address, sizeof address, "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&values[1])));
	EXPECT_EQ(Text(ofVoid, &values[1]), address);
	const DataTypeOperations& operations = ofVoid->_operations;
	const ValueBox boxes[2] = {};
	testkit::StdoutCapture capture;
	// The answers are kept and checked only after the capture has ended, so that failure messages
	// of the test itself do not land in the captured output.
	const Bool equal = operations.IsEqual(ofVoid, &values[0], &values[1], 0);
	const Int32 order = operations.Compare(ofVoid, &values[0], &values[1]);
	const UInt hash = operations.GetHashCode(ofVoid, &values[0]);
	const Bool boxesEqual = operations.BoxIsEqual(ofVoid, &boxes[0], &boxes[1], 0);
	const std::string output = capture.Finish();
	EXPECT_FALSE(equal);
	EXPECT_EQ(order, -2);
	EXPECT_EQ(hash, 0u);
	EXPECT_FALSE(boxesEqual);
	Int stops = 0;
	// Searching on from at + 1 finds each occurrence once. Four are expected, one for each of the
	// calls above.
	for (size_t at = output.find("Stop"); at != std::string::npos; at = output.find("Stop", at + 1))
		++stops;
	EXPECT_EQ(stops, 4) << output;
	// Located at the core's comparison header, which prints by its base name.
	const std::string located = std::string("Stop [compare(") + std::to_string(compareLocation.GetLine()) + ")]";
	Int stopsThere = 0;
	for (size_t at = output.find(located); at != std::string::npos; at = output.find(located, at + 1))
		++stopsThere;
	// The same number as the stops counted before, so every one of them carries this location.
	EXPECT_EQ(stopsThere, 4) << output;
}

TEST_F(DerivedTypesTest, ACountedReferenceAddsOnCopyAndReleasesOnDestroy)
{
	// An object held by value and a counted Int32 held by address.
	for (const DataType* target : {&_object, &_int32})
	{
		SCOPED_TRACE(target->GetId().GetCString());
		for (DERIVEDTYPE which : {DERIVEDTYPE::STRONG_REFERENCE, DERIVEDTYPE::COW_REFERENCE, DERIVEDTYPE::ACOW_REFERENCE})
		{
			const DataType* type = Derive(target, which);
			Int32* block = NewCountedInt(7);
			void* values[2] = {block, nullptr};
			// One reference now belongs to the test and one to values[0]. The copy makes it 3, the
			// repeated copy and the move leave it at 3, and ending moved brings it back to 2.
			AddReference(block);
			ASSERT_EQ(References(block), 2u);
			ASSERT_EQ(type->_operations.CopyFrom(type, &values[1], &values[0], 1), nullptr);
			EXPECT_EQ(values[1], block);
			EXPECT_EQ(References(block), 3u) << "the copy adds a reference";
			type->_operations.CopyFrom(type, &values[1], &values[0], 1);
			EXPECT_EQ(References(block), 3u) << "the same word is skipped";
			void* moved = nullptr;
			type->_operations.MoveConstruct(type, &moved, &values[1], 1);
			EXPECT_EQ(values[1], nullptr);
			EXPECT_EQ(References(block), 3u) << "a move hands the reference over";
			type->_operations.Destruct(type, &moved, 1);
			EXPECT_EQ(moved, nullptr);
			EXPECT_EQ(References(block), 2u) << "destroying releases";
			// The second word is null since the move, so ending both values releases only one
			// reference; the test's own is left for the call below.
			type->_operations.Destruct(type, values, 2);
			EXPECT_EQ(References(block), 1u);
			ReleaseReference(block);
		}
	}
}

TEST_F(DerivedTypesTest, StrongReferencesCompareByAddressCopyOnWriteOnesByTarget)
{
	const DataType* strong = Derive(&_int32, DERIVEDTYPE::STRONG_REFERENCE);
	const DataType* cow = Derive(&_int32, DERIVEDTYPE::COW_REFERENCE);
	// a and b hold equal numbers in separate blocks, which tells a comparison of addresses from
	// one of targets; c differs in its number.
	Int32* a = NewCountedInt(5);
	Int32* b = NewCountedInt(5);
	Int32* c = NewCountedInt(9);
	void* const nulls[2] = {nullptr, nullptr};
	void* const x[1] = {a};
	void* const y[1] = {b};
	void* const z[1] = {c};
	EXPECT_TRUE(strong->_operations.IsEqual(strong, &nulls[0], &nulls[1], 0)) << "two nulls";
	// In mode 0 a strong reference compares the addresses, in mode 1 the targets; a copy-on-write
	// reference goes to the targets already in mode 0.
	EXPECT_FALSE(strong->_operations.IsEqual(strong, x, y, 0));
	EXPECT_TRUE(strong->_operations.IsEqual(strong, x, y, 1));
	EXPECT_TRUE(cow->_operations.IsEqual(cow, x, y, 0));
	EXPECT_FALSE(cow->_operations.IsEqual(cow, x, &nulls[0], 0)) << "a null without default object equals nothing else";
	// Which block lies lower is up to the allocator, so the expected order is worked out from the
	// addresses.
	EXPECT_EQ(strong->_operations.Compare(strong, x, y), reinterpret_cast<UInt>(a) < reinterpret_cast<UInt>(b) ? -1 : 1);
	EXPECT_EQ(cow->_operations.Compare(cow, x, y), 0);
	EXPECT_EQ(cow->_operations.Compare(cow, x, z), -1);
	// A null sorts before any target, whichever side it is on, and hashes to 0 without asking the
	// target type.
	EXPECT_EQ(cow->_operations.Compare(cow, &nulls[0], x), -1);
	EXPECT_EQ(cow->_operations.Compare(cow, x, &nulls[0]), 1);
	// The hash is that of the Int32 itself, so two references that are equal by target also hash
	// alike.
	EXPECT_EQ(cow->_operations.GetHashCode(cow, x), _int32._operations.GetHashCode(&_int32, a));
	EXPECT_EQ(cow->_operations.GetHashCode(cow, &nulls[0]), 0u);
	EXPECT_EQ(Text(cow, z), "9");
	EXPECT_EQ(Text(strong, &nulls[0]), "nullptr");
	for (Int32* block : {a, b, c})
		ReleaseReference(block);
}

TEST_F(DerivedTypesTest, PointersAreEqualAsPlacesInModeZeroAndAsTargetsInModeOne)
{
	const DataType* pointer = Derive(&_int32, DERIVEDTYPE::POINTER);
	Int32 one = 3, other = 3;
	// Two pointer variables with one address between them, then two with different addresses whose
	// targets are both 3. Mode 0 asks whether it is the same variable, mode 1 whether the targets
	// are equal.
	const Int32* same[2] = {&one, &one};
	const Int32* equal[2] = {&one, &other};
	EXPECT_TRUE(pointer->_operations.IsEqual(pointer, &same[0], &same[0], 0));
	EXPECT_FALSE(pointer->_operations.IsEqual(pointer, &same[0], &same[1], 0)) << "different places, same address";
	EXPECT_TRUE(pointer->_operations.IsEqual(pointer, &same[0], &same[1], 1));
	EXPECT_TRUE(pointer->_operations.IsEqual(pointer, &equal[0], &equal[1], 1));
	EXPECT_EQ(Text(pointer, &equal[1]), "3");
	const Int32* none = nullptr;
	EXPECT_EQ(Text(pointer, &none), "nullptr");
	EXPECT_NE(pointer->_operations.DescribeIO(pointer, nullptr), nullptr);
	EXPECT_EQ(made.back()._kind, TEXTERROR::FUNCTION_NOT_IMPLEMENTED);
}

// An interface whose declaration holds a default object: a null pointer or
// reference to it stands for that object.
TEST_F(DerivedTypesTest, ANullStandsForTheDefaultObjectOfItsInterface)
{
	struct Named
	{
		const char* _name;
	};
	// standard and same carry equal names in different objects, so a match can only come from the
	// type's IsEqual and not from the address.
	static Named standard{"standard"}, same{"standard"}, other{"other"};
	InterfaceImplementation declaration{};
	// This is where the derived operations find the object that a null stands for, reached through
	// the interface's member pointer.
	declaration._startValue = &standard;
	DataType interface;
	interface._id = Id("test.Interface");
	interface._size = 8;
	interface._alignment = 8;
	interface._flags = VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE;
	interface._members = &declaration;
	// A value is the word that holds the object.
	interface._operations.ToString = [](String*& out, const DataType*, const void* value, const FormatStatement* const*) -> String*& {
		return SetStringFromText(out, (*static_cast<Named* const*>(value))->_name);
	};
	interface._operations.IsEqual = [](const DataType*, const void* a, const void* b, Int32) {
		return strcmp((*static_cast<Named* const*>(a))->_name, (*static_cast<Named* const*>(b))->_name) == 0;
	};
	// Comes after ToString and IsEqual are set, since the test depends on these two staying in
	// place.
	interface.InstallDefaultOperations();

	const DataType* pointer = Derive(&interface, DERIVEDTYPE::POINTER);
	const DataType* strong = Derive(&interface, DERIVEDTYPE::STRONG_REFERENCE);
	Named* held = &same;
	// A value of the interface is a word holding the object, so a pointer to it needs one step
	// more: target leads to held, and held to same. The strong references further down hold the
	// object's address directly.
	Named* const* const target = &held;
	const void* const null = nullptr;
	EXPECT_EQ(Text(pointer, &null), "standard");
	EXPECT_EQ(Text(pointer, &target), "standard");
	EXPECT_TRUE(pointer->_operations.IsEqual(pointer, &null, &target, 1));

	void* const words[3] = {nullptr, &same, &other};
	EXPECT_TRUE(strong->_operations.IsEqual(strong, &words[0], &words[1], 1)) << "the null compares as the default object";
	EXPECT_TRUE(strong->_operations.IsEqual(strong, &words[1], &words[0], 1));
	EXPECT_FALSE(strong->_operations.IsEqual(strong, &words[0], &words[2], 1));
	EXPECT_FALSE(strong->_operations.IsEqual(strong, &words[0], &words[1], 0)) << "mode 0 asks for the same address";
	// The declaration is a local variable and not owned by the record, so the link is taken away
	// before the release.
	interface._members = nullptr;
	interface.ReleaseOwnedData();
}

// A derived name must stay an Id: 11 + 4084 characters are made, one more refused.
TEST_F(DerivedTypesTest, ANameLongerThanAnIdIsRefusedAndNothingIsCached)
{
	const DataType* type = &_int32;
	// 4095 - 11 = 4084 rounds, each adding one star to the 11 characters of "tarvo.Int32". Each
	// record hangs in the cache word of the one before, so the whole chain goes when the fixture
	// releases _int32.
	for (Int i = 0; i < Id::MAX_LENGTH - 11; ++i)
		type = GetDerivedTypeBuilder(DERIVEDTYPE::POINTER)(type, _parametric)._type;
	ASSERT_NE(type, nullptr);
	EXPECT_EQ(type->GetId().GetLength(), Id::MAX_LENGTH);
	// Counted after the chain is built, so the check at the end sees only what the refused request
	// left behind.
	const Int live = _allocator.GetLiveBlockCount();
	made.clear();
	const DataTypeResult refused = GetDerivedTypeBuilder(DERIVEDTYPE::POINTER)(type, _parametric);
	EXPECT_EQ(refused._type, nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(made[0]._message, "The name of a derived type is longer than 4095 characters.");
	EXPECT_EQ(type->GetDerivedType(DERIVEDTYPE::POINTER), nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
}

TEST_F(DerivedTypesTest, AUniqueReferenceHasOnlyTheCoreDefaults)
{
	const DataType* unique = Derive(&_int32, DERIVEDTYPE::UNIQUE_REFERENCE);
	// An empty record with nothing but the defaults installed serves as the reference for the
	// comparison.
	DataType defaults;
	defaults.InstallDefaultOperations();
	// Reads both operation tables as plain arrays of words, which holds only as long as every
	// member of DataTypeOperations is the size of one pointer.
	const auto* slots = reinterpret_cast<void* const*>(&unique->_operations);
	const auto* expected = reinterpret_cast<void* const*>(&defaults._operations);
	for (Int i = 0; i < Int(sizeof(DataTypeOperations) / sizeof(void*)); ++i)
		EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
}

TEST_F(DerivedTypesTest, StridedBlockValuesAreHandledWholeWithTheirStride)
{
	const DataType* strided = Derive(&_int32, DERIVEDTYPE::STRIDED_BLOCK);
	ASSERT_EQ(strided->_size, 24);
	Int32 numbers[4] = {1, 10, 2, 20};
	struct Strided
	{
		Int32* _first;
		Int _count;
		Int _stride;
	};
	// The stride is in bytes: 8 steps over two Int32 each time, so the first value reads 1 and 2
	// and the second 10 and 20 from the same array.
	Strided values[2] = {{numbers, 2, 8}, {numbers + 1, 2, 8}};
	Strided constructed[2];
	// Filled with a pattern so that a field Construct failed to write would not pass for zero by
	// chance.
	memset(constructed, 0xab, sizeof constructed);
	strided->_operations.Construct(strided, constructed, 2);
	for (const Strided& value : constructed)
		EXPECT_TRUE(value._first == nullptr && value._count == 0 && value._stride == 0);
	Strided moved[2] = {};
	// With two values the operation must step 24 bytes; stepping by the 16 bytes of a plain block
	// would put the second value in the wrong place.
	strided->_operations.MoveConstruct(strided, moved, values, 2);
	EXPECT_EQ(moved[1]._first, numbers + 1);
	EXPECT_EQ(moved[1]._stride, 8);
	EXPECT_EQ(Text(strided, &moved[1]), "{10,20}");
	Strided copied[2] = {};
	ASSERT_EQ(strided->_operations.CopyFrom(strided, copied, moved, 2), nullptr);
	EXPECT_EQ(copied[1]._stride, 8) << "the second value's stride is copied too";
	EXPECT_TRUE(strided->_operations.IsEqual(strided, &copied[1], &moved[1], 0));
}

TEST_F(DerivedTypesTest, PointersMarkTheKindOfTheirTargetAndShareAStructuresMembers)
{
	// Stands for a member list; taken back before the records are released.
	static Int members = 0;
	// One kind of target and what the pointer type takes over from it.
	struct TargetCase
	{
		const char* _what;
		UInt _flags;
		// Whether the target has a member description, and whether the pointer shares it.
		Bool _described;
		// The flags expected on the pointer out of those the test looks at; 0 means none of them.
		UInt _gained;
		Bool _shares;
	};
	// An interface set has a member description, but the pointer to it only gains a flag. The two
	// structures pass their members on, and MARKED goes along where the structure has it.
	const TargetCase cases[] = {
		{"interface set", VALUEKIND::OBJECT_INTERFACES, true, VALUEKIND::OBJECT_REF, false},
		{"array instance", VALUEKIND::ARRAY, false, VALUEKIND::ARRAY_REF, false},
		{"marked structure", VALUEKIND::OWNS_MEMBERS | VALUEKIND::TUPLE | VALUEKIND::MARKED, true, VALUEKIND::MARKED, true},
		{"structure", VALUEKIND::OWNS_MEMBERS | VALUEKIND::TUPLE, true, 0, true},
	};
	for (const TargetCase& c : cases)
	{
		DataType target = Copy("tarvo.Int32");
		target._id = Id("test.Target");
		target._flags = c._flags;
		target._members = c._described ? &members : nullptr;
		const DataType* pointer = Derive(&target, DERIVEDTYPE::POINTER);
		ASSERT_NE(pointer, nullptr) << c._what;
		// Only these flags are compared, since a pointer has others of its own. OWNS_MEMBERS is
		// among them and expected in no row: a pointer that shares the list must not release it.
		const UInt taken = VALUEKIND::OBJECT_REF | VALUEKIND::ARRAY_REF | VALUEKIND::MARKED | VALUEKIND::OWNS_MEMBERS;
		EXPECT_EQ(pointer->_flags & taken, c._gained) << c._what;
		EXPECT_EQ(pointer->_members, c._shares ? &members : nullptr) << c._what;
		// Some rows set OWNS_MEMBERS, and the release must not take the static integer for an
		// owned list.
		target._members = nullptr;
		target.ReleaseOwnedData();
	}
}

TEST_F(DerivedTypesTest, BlocksShowCompareAndHashTheirElements)
{
	const DataType* block = Derive(&_int32, DERIVEDTYPE::BLOCK);
	const DataType* strided = Derive(&_int32, DERIVEDTYPE::STRIDED_BLOCK);
	Int32 numbers[6] = {1, 10, 2, 20, 3, 30};
	Int32 plain[3] = {1, 2, 3};
	struct
	{
		Int32* _first;
		Int _count;
	} three{plain, 3}, empty{nullptr, 0}, two{plain, 2};
	struct
	{
		Int32* _first;
		Int _count;
		Int _stride;
	} everySecond{numbers, 3, 8}, copy{};
	EXPECT_EQ(Text(block, &three), "{1,2,3}");
	EXPECT_EQ(Text(block, &empty), "{}");
	EXPECT_EQ(Text(strided, &everySecond), "{1,2,3}");
	ASSERT_EQ(strided->_operations.CopyFrom(strided, &copy, &everySecond, 1), nullptr);
	EXPECT_EQ(copy._stride, 8) << "the copy keeps the stride";
	EXPECT_TRUE(strided->_operations.IsEqual(strided, &copy, &everySecond, 0));
	// Elements are compared up to the shorter count, and only if all of them are equal does the
	// count decide.
	EXPECT_EQ(block->_operations.Compare(block, &empty, &three), -1);
	EXPECT_EQ(block->_operations.Compare(block, &two, &three), -1) << "a leading part sorts first";
	EXPECT_EQ(block->_operations.Compare(block, &three, &two), 1) << "and the longer one after it";
	EXPECT_EQ(block->_operations.Compare(block, &three, &three), 0);
	EXPECT_FALSE(block->_operations.IsEqual(block, &two, &three, 0));
	EXPECT_EQ(block->_operations.GetHashCode(block, &empty), 0u);
	// Small integers hash to themselves: ((1 * 31) + 2) * 31 + 3.
	EXPECT_EQ(block->_operations.GetHashCode(block, &three), 1026u);
	// Equal to the hash of the plain block: only the elements go in, not the stride.
	EXPECT_EQ(strided->_operations.GetHashCode(strided, &everySecond), 1026u);
}

TEST_F(DerivedTypesTest, BaseArrayValuesOwnTheirElementsAndMoveTheirBuffer)
{
	// Filled in place and in no cache, so the test releases it itself at the end.
	DataType type;
	ASSERT_EQ(FillBaseArrayRecord(&_int32, &type, _parametric), nullptr);
	EXPECT_STREQ(type.GetId().GetCString(), "tarvo.Int32[A]");
	EXPECT_EQ(type._size, 24);
	EXPECT_EQ(type._alignment, 8);
	EXPECT_EQ(type._flags, VALUEKIND::BASEARRAY);
	EXPECT_EQ(type._underlying, &_int32);
	EXPECT_EQ(type._parametricType, _parametric);
	const Int live = _allocator.GetLiveBlockCount();
	GenericBaseArray source, copy, moved;
	type._operations.Construct(&type, &source, 1);
	type._operations.Construct(&type, &copy, 1);
	// A constructed value starts with a null buffer, while an ended or moved-from one points at
	// itself. Both read as empty, so emptiness has to be judged by the count and not by the
	// address.
	EXPECT_EQ(source.GetFirst(), nullptr);
	EXPECT_EQ(source.GetCapacity(), 0);
	EXPECT_EQ(Text(&type, &source), "{}");
	type._operations.Destruct(&type, &source, 1);
	EXPECT_EQ(source.GetFirst(), &source) << "an ended value is the empty array";
	// The value was ended just before and is used again, so the empty state that Destruct leaves
	// must be a working one.
	ASSERT_TRUE(source.Resize(&_int32, 3, RESIZEFLAGS::NONE));
	for (Int32 i = 0; i < 3; ++i)
		*static_cast<Int32*>(source.GetElement(&_int32, i)) = i + 1;
	ASSERT_EQ(type._operations.CopyFrom(&type, &copy, &source, 1), nullptr);
	EXPECT_EQ(copy.GetCount(), 3);
	EXPECT_EQ(copy.GetCapacity(), 3) << "the copy takes exactly the count";
	EXPECT_NE(copy.GetFirst(), source.GetFirst());
	EXPECT_EQ(Text(&type, &copy), "{1,2,3}");
	EXPECT_TRUE(type._operations.IsEqual(&type, &copy, &source, 0));
	EXPECT_EQ(type._operations.Compare(&type, &copy, &source), 0);
	EXPECT_EQ(type._operations.GetHashCode(&type, &copy), type._operations.GetHashCode(&type, &source));
	// The buffer changes hands without new elements being made. The source can't keep the address,
	// or both values would free it.
	type._operations.MoveConstruct(&type, &moved, &copy, 1);
	EXPECT_EQ(copy.GetFirst(), &copy) << "the source is left empty at its own address";
	EXPECT_EQ(copy.GetCount(), 0);
	EXPECT_EQ(moved.GetCount(), 3);
	*static_cast<Int32*>(moved.GetElement(&_int32, 2)) = 4;
	// {1,2,3} against {1,2,4}: the first two are equal and 3 < 4 decides.
	EXPECT_EQ(type._operations.Compare(&type, &source, &moved), -1);
	// A leading part of the other sorts first, whichever side it is on.
	GenericBaseArray leading;
	ASSERT_EQ(type._operations.CopyFrom(&type, &leading, &source, 1), nullptr);
	ASSERT_TRUE(leading.Resize(&_int32, 2, RESIZEFLAGS::NONE));
	EXPECT_EQ(type._operations.Compare(&type, &leading, &source), -1);
	EXPECT_EQ(type._operations.Compare(&type, &source, &leading), 1);
	// All four values are ended, including the one that was moved from, before the count is
	// compared; only then may the type go.
	type._operations.Destruct(&type, &leading, 1);
	type._operations.Destruct(&type, &source, 1);
	type._operations.Destruct(&type, &copy, 1);
	type._operations.Destruct(&type, &moved, 1);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	type.ReleaseOwnedData();
}

// "tarvo.ArrayFactory#1" as a double: the factory's real base arrays, and
// what it was asked for.
class ArrayFactoryDouble
{
public:
	// The table is saved in the initializer, before its slot is replaced. The list is static and
	// is emptied here, so each double starts without the requests of an earlier one.
	ArrayFactoryDouble() : _saved(arrayFactoryTable)
	{
		requests.clear();
		// The slot takes a plain function, so the lambda can't capture the double and records into
		// the static list instead. The call is then passed on, so that the arrays are real ones.
		arrayFactoryTable.NewBaseArray = [](const DataType* type, void* source, Int flags) {
			requests.push_back({type, source, flags});
			return NewBaseArray(type, source, flags);
		};
	}

	~ArrayFactoryDouble() { arrayFactoryTable = _saved; }
	// A copy would put the saved table back a second time, possibly over a later double's slot.
	ArrayFactoryDouble(const ArrayFactoryDouble&) = delete;
	ArrayFactoryDouble& operator=(const ArrayFactoryDouble&) = delete;

	struct Request
	{
		const DataType* _type;
		void* _source;
		Int _flags;
	};

	static inline std::vector<Request> requests;

private:
	ArrayFactoryTable _saved;
};

TEST_F(DerivedTypesTest, ArrayValuesAreCountedArrayObjectsOfTheFactory)
{
	// Declared before the first Create, which goes through the replaced slot, and kept until the
	// end of the test.
	ArrayFactoryDouble factory;
	DataType type;
	ASSERT_EQ(FillArrayRecord(&_int32, &type, _parametric), nullptr);
	EXPECT_STREQ(type.GetId().GetCString(), "tarvo.Int32[]");
	EXPECT_EQ(type._size, 32);
	EXPECT_EQ(type._alignment, 8);
	EXPECT_EQ(type._flags, VALUEKIND::ARRAY);
	EXPECT_EQ(type._underlying, &_int32);
	EXPECT_EQ(type._parametricType, _parametric);
	const DataTypeOperations& operations = type._operations;
	const Int live = _allocator.GetLiveBlockCount();

	// Hides the fixture's error list for the rest of this test. The returned value already carries
	// one reference that the test must give back.
	const CreatedValue made = operations.Create(&type);
	ASSERT_EQ(made._error, nullptr);
	ASSERT_EQ(ArrayFactoryDouble::requests.size(), 1u);
	EXPECT_EQ(ArrayFactoryDouble::requests[0]._type, &_int32);
	// A null source and flags of 0 ask the factory for a new, empty array of the element type.
	EXPECT_EQ(ArrayFactoryDouble::requests[0]._source, nullptr);
	EXPECT_EQ(ArrayFactoryDouble::requests[0]._flags, 0);
	auto* array = static_cast<ArrayInstance*>(made._value);
	// Stays empty throughout and serves as the other side of the comparisons.
	const CreatedValue other = operations.Create(&type);
	ASSERT_EQ(other._error, nullptr);
	auto* second = static_cast<ArrayInstance*>(other._value);

	// A missing array is shown, hashed and compared as an empty one.
	EXPECT_EQ(Text(&type, nullptr), "nullptr");
	EXPECT_EQ(operations.GetHashCode(&type, nullptr), 0u);
	EXPECT_TRUE(operations.IsEqual(&type, nullptr, array, 0));
	EXPECT_TRUE(operations.IsEqual(&type, array, second, 0));
	// Append makes the new element and returns its place, which the loop then fills with 1, 2 and
	// 3.
	for (Int32 i = 1; i <= 3; ++i)
		*static_cast<Int32*>(array->_table->Append(array)) = i;
	EXPECT_EQ(Text(&type, array), "{1,2,3}");
	EXPECT_FALSE(operations.IsEqual(&type, nullptr, array, 0));
	EXPECT_FALSE(operations.IsEqual(&type, array, nullptr, 0));
	EXPECT_FALSE(operations.IsEqual(&type, array, second, 0));
	EXPECT_TRUE(operations.IsEqual(&type, array, array, 0));
	// The type leaves the hash to the array's own function table, so both ways must agree.
	EXPECT_EQ(operations.GetHashCode(&type, array), array->_table->GetHashCode(array));
	EXPECT_NE(operations.GetHashCode(&type, array), operations.GetHashCode(&type, second));

	testkit::StdoutCapture capture;
	// Arrays have no order: the call prints a stop and gives -2, which is none of the values -1, 0
	// and 1 of a real comparison.
	const Int32 order = operations.Compare(&type, array, second);
	const std::string output = capture.Finish();
	EXPECT_EQ(order, -2);
	EXPECT_NE(output.find("Stop: Not implemented. [parametric_type_impl("), std::string::npos) << output;

	RecordingSerializer serializer;
	// The recorded elements are static, so they are cleared before the one call whose record is
	// examined.
	RecordingSerializer::Restart();
	EXPECT_EQ(operations.DescribeIO(&type, static_cast<DataSerializer*>(serializer._object.Get())), nullptr);
	ASSERT_EQ(RecordingSerializer::elements.size(), 1u);
	EXPECT_EQ(RecordingSerializer::elements[0]._name, "_content");
	EXPECT_EQ(RecordingSerializer::elements[0]._type, &_int32);
	EXPECT_EQ(RecordingSerializer::elements[0]._flags, 0x800u);

	// A value holds one reference; the last release frees the object.
	operations.AddReference(&type, array);
	// One reference from Create and one just added. The two releases below free this array, and
	// the single one frees the second array, which brings the count back to where it stood before
	// both were made.
	EXPECT_EQ(References(array), 2u);
	operations.RemoveReference(&type, array);
	operations.RemoveReference(&type, array);
	operations.RemoveReference(&type, second);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	type.ReleaseOwnedData();
}

} // namespace
} // namespace tarvo::testing
