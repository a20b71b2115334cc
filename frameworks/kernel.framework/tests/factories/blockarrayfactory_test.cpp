// The block-array factory: which implementation serves which element type,
// before and after the start-up entry, and the errors it gives.
#include <deque>
#include <tuple>

#include "datatypes/veckindregistry.h"
#include "factories/arrayfixture.h"

namespace tarvo::testing
{
namespace
{

// Checks which numbered implementation NewBlockArray picks for an element type and what it reports
// on a refusal. The tests call InitBlockArrayFactory themselves, so the states before it, after a
// failed start and after FreeBlockArrayFactory can be told apart. Bare makes types that can be
// matched by size and value kind alone, and ImplementationFor makes an empty array, reads its
// number and releases it again. Refusals collect in the fixture's errors list, which tests clear
// between cases so that index 0 belongs to the case at hand.
class BlockArrayFactoryTest : public ArrayFixture
{
protected:
	// An EXPECT, because the ASSERT macros of GoogleTest return from the function and so can't be
	// used in a constructor.
	BlockArrayFactoryTest() { EXPECT_TRUE(_vecKinds.IsStarted()); }
	// Runs before _bare and _vecKinds are destroyed, so the factory lets go while the types are
	// still there. Some tests have freed the factory already, so a second call in a row has to be
	// harmless.
	~BlockArrayFactoryTest() override { FreeBlockArrayFactory(); }

	// A record of that size and value kind with no operation of its own.
	DataType& Bare(Int size, UInt flags = 0)
	{
		DataType& type = _bare.emplace_back();
		datatypetest::MakeBareRecord(type, "test.Bare", size, flags);
		return type;
	}

	// The implementation that serves the type, or 0 when the factory refuses it.
	static Int ImplementationFor(const DataType* type)
	{
		const Result<void*> made = NewBlockArray(type, nullptr, 0);
		if (!made._value)
			return 0;
		auto* array = static_cast<ArrayInstance*>(made._value);
		// The array has to report the very record it was asked for, compared by address, not an
		// equal one.
		EXPECT_EQ(array->_table->GetValueDataType(array), type);
		EXPECT_EQ(array->_table->GetCount(array), 0);
		const Int number = GetBlockArrayImplementation(array);
		ReleaseArrayRef(array);
		return number;
	}

	// The start-up makes the vector and matrix types through the registered kinds.
	datatypetest::VecKindRegistry _vecKinds;
	// A deque, because emplace_back leaves references to earlier elements valid: a test can hold
	// one Bare type while it makes more.
	std::deque<DataType> _bare;
};

TEST_F(BlockArrayFactoryTest, EveryKnownTypeReferenceKindAndSizeFindsItsImplementation)
{
	ASSERT_EQ(InitBlockArrayFactory(), nullptr);
	struct Row
	{
		const char* _builtin;
		Int _implementation;
	};
	// Names alone don't tell the number: tarvo.Int64 gets 24, as plain pointers do, while
	// tarvo.Int gets 19, the number of a bare 8-byte type in the table below. Likewise
	// tarvo.Utf16Char shares 13 with bare 2-byte types and tarvo.Id shares 21 with bare 16-byte
	// ones.
	const Row builtins[] = {{"tarvo.Char", 1}, {"tarvo.UChar", 1}, {"tarvo.Bool", 1}, {"tarvo.Int16", 2}, {"tarvo.UInt16", 2},
		{"tarvo.Int32", 3}, {"tarvo.UInt32", 3}, {"tarvo.Float32", 3}, {"tarvo.Int64", 24}, {"tarvo.UInt64", 24}, {"tarvo.Float64", 24},
		{"tarvo.TimeValue", 24}, {"tarvo.Int", 19}, {"tarvo.UInt", 19}, {"tarvo.Utf16Char", 13}, {"tarvo.Id", 21}};
	for (const Row& row : builtins)
		EXPECT_EQ(ImplementationFor(Type(row._builtin)), row._implementation) << row._builtin;

	struct KindRow
	{
		Int _size;
		UInt _flags;
		Int _implementation;
	};
	// A single reference kind decides before the size does: 8 bytes give 24, 25 or 26 by kind, but
	// 19 with no kind. The combined row has 4 bytes and gets 15, the same as a bare 4-byte type.
	const KindRow kinds[] = {{8, VALUEKIND::POINTER, 24}, {8, VALUEKIND::POINTER | VALUEKIND::INDIRECT, 24},
		{8, VALUEKIND::STRONG_REFERENCE, 25}, {8, VALUEKIND::COW_REFERENCE, 26}, {8, VALUEKIND::ACOW_REFERENCE, 26},
		// Several kinds together, or the unique reference, go by map and size.
		{4, VALUEKIND::POINTER | VALUEKIND::STRONG_REFERENCE, 15}, {8, VALUEKIND::UNIQUE_REFERENCE, 19}, {1, 0, 12}, {2, 0, 13},
		{3, 0, 14}, {4, 0, 15}, {5, 0, 16}, {6, 0, 17}, {7, 0, 18}, {8, 0, 19}, {12, 0, 20}, {16, 0, 21}, {24, 0, 22}, {32, 0, 23}};
	for (const KindRow& row : kinds)
		EXPECT_EQ(ImplementationFor(&Bare(row._size, row._flags)), row._implementation) << row._size << " bytes, kind " << row._flags;
	EXPECT_TRUE(errors.empty());
}

TEST_F(BlockArrayFactoryTest, VectorAndMatrixTypesHaveTheirOwnImplementations)
{
	ASSERT_EQ(InitBlockArrayFactory(), nullptr);
	ParametricType* vec = FindParametricType(Id("tarvo.Vec"));
	ParametricType* mat = FindParametricType(Id("tarvo.Mat"));
	ASSERT_NE(vec, nullptr);
	ASSERT_NE(mat, nullptr);
	struct Row
	{
		const char* _component;
		Int _dimension;
		const char* _name;
		Int _size;
		Int _implementation;
	};
	// The component decides as well as the size: Vec<3,Float32> and Vec<3,Int32> both take 12
	// bytes, yet the first gets 4 and the second 20, the number of a bare 12-byte type.
	const Row rows[] = {{"tarvo.Float32", 3, "tarvo.Vec<3,tarvo.Float32>", 12, 4}, {"tarvo.Float64", 3, "tarvo.Vec<3,tarvo.Float64>", 24, 5},
		{"tarvo.Float32", 2, "tarvo.Vec<2,tarvo.Float32>", 8, 6}, {"tarvo.Float64", 2, "tarvo.Vec<2,tarvo.Float64>", 16, 7},
		{"tarvo.Float32", 4, "tarvo.Vec<4,tarvo.Float32>", 16, 8}, {"tarvo.Float64", 4, "tarvo.Vec<4,tarvo.Float64>", 32, 9},
		// Served by size: only the types of the start-up have rows of their own.
		{"tarvo.Int32", 3, "tarvo.Vec<3,tarvo.Int32>", 12, 20}, {"tarvo.Float32", 1, "tarvo.Vec<1,tarvo.Float32>", 4, 15}};
	for (const Row& row : rows)
	{
		// The dimension is passed as a block of one Int that points into the row, so the row has
		// to outlive the call.
		const DataTypeResult made = InstantiateParametricType(vec, Type(row._component), {&row._dimension, 1});
		ASSERT_NE(made._type, nullptr) << row._name;
		EXPECT_STREQ(made._type->GetId().GetCString(), row._name);
		EXPECT_EQ(made._type->_size, row._size) << row._name;
		EXPECT_EQ(ImplementationFor(made._type), row._implementation) << row._name;
	}
	const Int three = 3;
	// The matrix sizes are four vectors' worth: 4 * 12 = 48 and 4 * 24 = 96. A bare 48-byte type
	// is refused in UnsupportedSizesAreReportedWithTheTypesText, so number 10 can't have come from
	// the size.
	for (const auto& [component, size, implementation] : {std::tuple{"tarvo.Float32", 48, 10}, std::tuple{"tarvo.Float64", 96, 11}})
	{
		const DataType* row = InstantiateParametricType(vec, Type(component), {&three, 1})._type;
		// The matrix is instantiated from two type arguments, both the same vector type, next to
		// the one Int.
		const DataTypeArgument vectors[2] = {{row, Id()}, {row, Id()}};
		const DataType* matrix = mat->Instantiate({vectors, 2}, {&three, 1})._type;
		ASSERT_NE(matrix, nullptr) << component;
		EXPECT_EQ(matrix->_size, size);
		EXPECT_EQ(ImplementationFor(matrix), implementation) << matrix->GetId().GetCString();
	}
	EXPECT_TRUE(errors.empty());
}

TEST_F(BlockArrayFactoryTest, ARefusedAllocationWhileTheVectorTypesAreMadeFailsTheStartWithNoRows)
{
	_allocator.FailNextAllocations(1);
	EXPECT_NE(InitBlockArrayFactory(), nullptr);
	// Without this a probe could return 0 because its array got no memory, which would look the
	// same as a missing row.
	_allocator.StopFailing();
	EXPECT_EQ(ImplementationFor(Type("tarvo.Char")), 0);
	EXPECT_EQ(ImplementationFor(&Bare(3)), 0) << "the size table stays empty";
	// Started again with no free in between: a failed start has to leave a state from which the
	// next one succeeds.
	ASSERT_EQ(InitBlockArrayFactory(), nullptr);
	EXPECT_EQ(ImplementationFor(Type("tarvo.Char")), 1);
}

TEST_F(BlockArrayFactoryTest, UnsupportedSizesAreReportedWithTheTypesText)
{
	ASSERT_EQ(InitBlockArrayFactory(), nullptr);
	// 9 falls in the gap between the served sizes 8 and 12, 0 and 257 are the extremes, and 48 is
	// a size that a matrix type is served for by its own row.
	for (Int size : {9, 0, 257, 48})
	{
		errors.clear();
		DataType& type = Bare(size);
		const Result<void*> made = NewBlockArray(&type, nullptr, 0);
		EXPECT_EQ(made._value, nullptr);
		EXPECT_NE(made._error, nullptr);
		ASSERT_EQ(errors.size(), 1u) << size;
		ExpectError(0, TEXTERROR::UNSUPPORTED_ARGUMENT, "blockarrayfactory_impl", 524,
			"The array factory doesn't support block arrays of type test.Bare.");
	}
}

TEST_F(BlockArrayFactoryTest, ANullTypeIsAnIllegalArgument)
{
	ASSERT_EQ(InitBlockArrayFactory(), nullptr);
	// Taken after the start, so that the equal count at the end shows a null type is turned down
	// before memory is asked for.
	const Int allocations = _allocator.GetAllocationCount();
	const Result<void*> made = NewBlockArray(nullptr, nullptr, 0);
	EXPECT_EQ(made._value, nullptr);
	ASSERT_EQ(errors.size(), 1u);
	ExpectError(0, TEXTERROR::ILLEGAL_ARGUMENT, "blockarrayfactory_impl", 500, "Illegal argument: Condition type not fulfilled. ");
	EXPECT_EQ(_allocator.GetAllocationCount(), allocations);
}

TEST_F(BlockArrayFactoryTest, OnlyReferenceKindsAreServedOutsideStartUpAndShutDown)
{
	// Made once and used in both passes: reference kinds are recognised from the record itself, so
	// they need no table and get 24 in either state.
	DataType& pointer = Bare(8, VALUEKIND::POINTER);
	const DataType* charType = Type("tarvo.Char");
	// The first pass sees a factory not yet started, the second one that was started, used and
	// freed. Both have to behave alike.
	for (Bool afterFree : {false, true})
	{
		if (afterFree)
		{
			ASSERT_EQ(InitBlockArrayFactory(), nullptr);
			EXPECT_EQ(ImplementationFor(charType), 1);
			FreeBlockArrayFactory();
		}
		errors.clear();
		EXPECT_EQ(ImplementationFor(charType), 0);
		EXPECT_EQ(ImplementationFor(&Bare(4)), 0);
		// One message for tarvo.Char and one for the bare type; the pointer after them is served.
		ASSERT_EQ(errors.size(), 2u);
		EXPECT_EQ(errors[0]._message, "The array factory doesn't support block arrays of type tarvo.Char.");
		EXPECT_EQ(ImplementationFor(&pointer), 24);
	}
}

TEST_F(BlockArrayFactoryTest, AFailedMapInsertionKeepsTheRowsEnteredAndLeavesTheSizeTableEmpty)
{
	// The vector and matrix types, once made, are found again without an allocation.
	ASSERT_EQ(InitBlockArrayFactory(), nullptr);
	FreeBlockArrayFactory();
	// The first insertion takes the bucket arrays and a node; the second only a node.
	for (Int successes : {0, 3})
	{
		errors.clear();
		// With 0 the first insertion fails, so even tarvo.Char is missing. With 3 the first
		// insertion gets what it needs and the second is refused, so tarvo.Char is served and
		// tarvo.UChar isn't.
		_allocator.FailAllocationsAfter(successes);
		EXPECT_NE(InitBlockArrayFactory(), nullptr);
		_allocator.StopFailing();
		ASSERT_EQ(errors.size(), 1u);
		ExpectError(0, TEXTERROR::OUT_OF_MEMORY, "resultbase", 742);
		EXPECT_EQ(ImplementationFor(Type("tarvo.Char")), successes == 0 ? 0 : 1);
		EXPECT_EQ(ImplementationFor(Type("tarvo.UChar")), 0);
		EXPECT_EQ(ImplementationFor(&Bare(3)), 0) << "the size table stays empty";
		// Clears the row that the partial start may have entered, so the next pass counts its
		// allocations from an empty map again.
		FreeBlockArrayFactory();
	}
}

TEST_F(BlockArrayFactoryTest, AFailedObjectAllocationIsOutOfMemoryAtTheCreator)
{
	ASSERT_EQ(InitBlockArrayFactory(), nullptr);
	const Int live = _allocator.GetLiveBlockCount();
	// One type found through the map and one by its reference kind, so both ways lead to the same
	// creator. The cast gives the list a single element type, which the range-for needs to deduce
	// it.
	for (const DataType* type : {_int32, static_cast<const DataType*>(&Bare(8, VALUEKIND::STRONG_REFERENCE))})
	{
		errors.clear();
		_allocator.FailNextAllocations(1);
		const Result<void*> made = NewBlockArray(type, nullptr, 0);
		EXPECT_EQ(made._value, nullptr);
		EXPECT_NE(made._error, nullptr);
		ASSERT_EQ(errors.size(), 1u);
		ExpectError(0, TEXTERROR::OUT_OF_MEMORY, "blockarrayfactory_impl", 403);
		// Neither the array nor the error may leave a block behind.
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	}
}

TEST_F(BlockArrayFactoryTest, ASourceArrayIsLeftAloneAndTheNewArrayIsEmpty)
{
	ASSERT_EQ(InitBlockArrayFactory(), nullptr);
	ArrayInstance* source = Made(NewBlockArray(_int32, nullptr, 0));
	AppendValue<Int32>(source, 5);
	ArrayInstance* made = Made(NewBlockArray(_int32, source, 1));
	// The source holds one element at this point, so a copied array would count 1.
	EXPECT_EQ(made->_table->GetCount(made), 0);
	EXPECT_EQ(Values<Int32>(source), std::vector<Int32>{5});
	ReleaseArrayRef(made);
	ReleaseArrayRef(source);
}

TEST_F(BlockArrayFactoryTest, ADataTypeArgumentIsItsTextOrNullptr)
{
	// Starts with a text in place, to show that the argument's text replaces it and isn't
	// appended. The second call below starts from a null string instead.
	String* out = MakeText("old");
	FormatDataTypeArgument(out, _int32, nullptr);
	EXPECT_EQ(Take(out), "tarvo.Int32");
	out = nullptr;
	FormatDataTypeArgument(out, nullptr, nullptr);
	EXPECT_EQ(Take(out), "nullptr");
}

} // namespace
} // namespace tarvo::testing
