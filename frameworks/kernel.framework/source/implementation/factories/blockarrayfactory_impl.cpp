// The block-array factory and the 26 block-array implementations: their
// tables, the slots they share, the creators and the start-up entry.
#include "implementation/factories/blockarrayfactory_impl.h"

#include <iterator>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/factories/arrayobjects.h"
#include "implementation/factories/blockarrayslots.h"
#include "implementation/kernelmodule.h"
#include "implementation/usedentities.h"
#include "tarvo/countedblock.h"
#include "tarvo/hashmap.h"
#include "tarvo/texterrors.h"
#include "tarvo/textresult.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Errors report these fixed places instead of the line that makes them, so edits to this file do
// not shift what is reported.
constexpr SourceLocation CLONE_LOCATION{"blockarrayfactory_impl", 135, nullptr};
constexpr SourceLocation NOT_SIMILAR_LOCATION{"blockarrayfactory_impl", 157, nullptr};
constexpr SourceLocation CREATE_LOCATION{"blockarrayfactory_impl", 403, nullptr};
constexpr SourceLocation NULL_TYPE_LOCATION{"blockarrayfactory_impl", 500, nullptr};
constexpr SourceLocation UNSUPPORTED_LOCATION{"blockarrayfactory_impl", 524, nullptr};
constexpr SourceLocation MAP_INSERT_LOCATION{"resultbase", 742, nullptr};
constexpr SourceLocation INSERT_FAILED_LOCATION{"resultbase", 972, nullptr};

// Covers flag bits 20 to 24, which NewBlockArray compares with the reference kinds.
constexpr UInt REFERENCE_KINDS = 0x1f00000;
// Bounds the size table, which has one entry more so that a size can be its own index.
constexpr Int LARGEST_SIZE = 256;

// The slots every implementation shares ---------------------------------------

Bool SetCapacityHint(ArrayInstance* /*array*/, Int /*capacity*/, RESIZEFLAGS /*flags*/)
{
	// Blocks are taken 1024 elements at a time: there is nothing to reserve.
	return true;
}

// Unlike a base array, a block array does not adopt the source's type, because its table is built
// for one element size. Inserting and counting go through the table, so one function serves all
// implementations.
ErrorMarker CopyFrom(ArrayInstance* array, const ArrayInstance* source)
{
	if (array == source)
		return nullptr;
	const ArrayInterface& table = *array->_table;
	// Checked before Flush, so a refused source leaves the array's elements untouched.
	if (!DataTypesMatch(table.GetValueDataType(array), source->_table->GetValueDataType(source)))
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, &NOT_SIMILAR_LOCATION,
			"Illegal argument: Condition data->_type->IsSimilar(other.GetValueDataType()) not fulfilled. ");
	table.Flush(array);
	const Int count = source->_table->GetCount(source);
	for (Int next = 0; next < count;)
	{
		ArrayBlock block{};
		const Int first = source->_table->GetBlock(source, next, block);
		// Ends the walk on an empty block, which would not move next forward.
		if (block._count <= 0)
			break;
		// Inserting at the current count appends, which keeps the source's order. When memory runs
		// out, the blocks copied so far remain in the array.
		if (!table.InsertCopy(array, table.GetCount(array), block))
			return CreateTextError(TEXTERROR::OUT_OF_MEMORY, &INSERT_FAILED_LOCATION, nullptr);
		next = first + block._count;
	}
	return nullptr;
}

// A new empty array of the table, with one reference; null when out of memory.
ArrayInstance* NewObject(const BlockArrayTable* table, const DataType* type, const SourceLocation* location)
{
	// One size is used for all implementations; _construct then builds the one that belongs to the
	// table in this memory.
	void* memory = systemMethodTable.Alloc(OBJECT_SIZE, location);
	if (!memory)
		return nullptr;
	ArrayInstance* array = table->_construct(memory, table, type);
	AddReference(array);
	return array;
}

Result<ArrayInstance*> Clone(const ArrayInstance* array, Bool copyElements)
{
	// Uses the table of the original, so the clone has the same implementation number and the type
	// check in CopyFrom compares a type with itself.
	ArrayInstance* clone = NewObject(TableOf(array), array->_table->GetValueDataType(array), &CLONE_LOCATION);
	if (!clone)
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, &INSERT_FAILED_LOCATION, nullptr), nullptr};
	if (copyElements)
		if (ErrorMarker error = clone->_table->CopyFrom(clone, array))
		{
			// Gives up the clone with whatever was copied into it; the caller gets only the error.
			ReleaseArrayRef(clone);
			return {error, nullptr};
		}
	return {nullptr, clone};
}

UInt32 GetImplementationKind(const ArrayInstance* /*array*/)
{
	return BLOCK_ARRAY_KIND;
}

String*& ToString(String*& out, const ArrayInstance* array, const FormatStatement* const* format)
{
	// Round brackets tell block arrays from base arrays, which use braces: elements 1, 2 and 3
	// read "(1,2,3)".
	return ArrayToString(out, array, format, "(", ")");
}

// The tables ---------------------------------------------------------------------

template <Int SIZE, Bool REFERENCES = false>
constexpr BlockArrayTable MakeTable()
{
	using S = SizedBlockArray<SIZE>;
	// Entries taken from S depend on the element size, the others are the shared functions above.
	// REFERENCES changes nothing but the choice of InsertBlock. The order has to follow
	// ArrayInterface, with _construct behind it.
	return {{&S::Free, &S::GetCount, &S::GetElement, &S::GetBlock, &S::GetStridedBlock, &S::Resize, &SetCapacityHint, &S::Insert,
				&S::InsertCopy, &S::template InsertBlock<REFERENCES>, &AppendElement, &S::Erase, &S::SwapErase, &S::Reset, &S::Flush,
				&CopyFrom, &Clone, &S::GetValueDataType, &GetImplementationKind, &ToString, &S::GetMemoryUsage, &ArrayIsEqual,
				&ArrayHashCode},
		&S::Construct};
}

// Constant-initialised: complete before any static initialiser runs.
constinit const BlockArrayTable blockArrayTables[BLOCK_ARRAY_IMPLEMENTATION_COUNT] = {
	// Typed 1-, 2- and 4-byte elements.
	MakeTable<1>(),
	MakeTable<2>(),
	MakeTable<4>(),
	// Vectors of three, two and four Float32 or Float64 components.
	MakeTable<12>(),
	MakeTable<24>(),
	MakeTable<8>(),
	MakeTable<16>(),
	MakeTable<16>(),
	MakeTable<32>(),
	// Matrices of four three-component vectors.
	MakeTable<48>(),
	MakeTable<96>(),
	// Any other type, by size.
	MakeTable<1>(),
	MakeTable<2>(),
	MakeTable<3>(),
	MakeTable<4>(),
	MakeTable<5>(),
	MakeTable<6>(),
	MakeTable<7>(),
	MakeTable<8>(),
	MakeTable<12>(),
	MakeTable<16>(),
	MakeTable<24>(),
	MakeTable<32>(),
	// Typed 8-byte elements and pointers, then strong and copy-on-write references.
	MakeTable<8>(),
	MakeTable<8, true>(),
	MakeTable<8, true>(),
};

// The factory ------------------------------------------------------------------

template <Int NUMBER>
Result<void*> Create(const DataType* type, void* /*source*/, UInt8 /*flag*/)
{
	// Turns an implementation number into a plain function pointer that the map and the size table
	// can hold. Source and flag are ignored: the array starts empty.
	return NewBlockArrayOfImplementation(NUMBER, type);
}

using BlockArrayCreatorMap = HashMap<const DataType*, BlockArrayCreator>;

// Empty until start-up; read without a lock until shut-down.
BlockArrayCreatorMap blockArrayCreators;
// Indexed by element size in bytes; a null entry means that no implementation serves that size.
BlockArrayCreator blockArraySizeTable[LARGEST_SIZE + 1] = {};

// Searches the built-in types one by one, which only start-up does; null when the id is not among
// them.
const DataType* FindBuiltinType(const char* id)
{
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		if (DataType* type = GetBuiltinDataType(i); type->GetId() == Id(id))
			return type;
	return nullptr;
}

// Ties one particular element type to its creator.
struct CreatorRow
{
	const DataType* _key;
	BlockArrayCreator _creator;
};

// Ties an element size to the creator for types that have no row of their own.
struct SizeRow
{
	Int _size;
	BlockArrayCreator _creator;
};

// The numbers count blockArrayTables from 1, not sizes: size 12 goes to Create<20>, which uses
// entry 19, MakeTable<12>. Inserting a table in the middle would shift the numbers here and in the
// rows of InitBlockArrayFactory.
constexpr SizeRow SIZE_ROWS[] = {{1, &Create<12>}, {2, &Create<13>}, {3, &Create<14>}, {4, &Create<15>}, {5, &Create<16>},
	{6, &Create<17>}, {7, &Create<18>}, {8, &Create<19>}, {12, &Create<20>}, {16, &Create<21>}, {24, &Create<22>}, {32, &Create<23>}};

// What the unit uses; the vector and matrix kinds make the element types of
// implementations 4 to 11 at start-up.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ArrayFactory#1", "tarvo/array"},
	{false, "tarvo.DataTypes:tarvo.TimeValue", "tarvo/timevalue"},
	{false, "tarvo.ParametricTypes:Array", "tarvo/array"},
	{false, "tarvo.ParametricTypes:tarvo.Vec", "tarvo/vector"},
	{false, "tarvo.ParametricTypes:tarvo.SqMat", "tarvo/vector"},
	{false, "tarvo.ParametricTypes:tarvo.Mat", "tarvo/vector"},
};

// Six vector types and two matrix types.
constexpr Int VECTOR_ROW_COUNT = 8;

// The element types of implementations 4 to 11: vectors of three, two and
// four Float32 or Float64 components, then the matrices of the three-component
// vectors of each.
ErrorMarker MakeVectorRowTypes(const DataType* (&types)[VECTOR_ROW_COUNT])
{
	ParametricType* vec = FindParametricType(Id("tarvo.Vec"));
	ParametricType* mat = FindParametricType(Id("tarvo.Mat"));
	if (!vec || !mat)
		return CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr);
	const DataType* const components[2] = {FindBuiltinType("tarvo.Float32"), FindBuiltinType("tarvo.Float64")};
	constexpr Int DIMENSIONS[3] = {3, 2, 4};
	// The component type alternates fastest: i = 3 takes components[1] and DIMENSIONS[1], a vector
	// of two Float64, 16 bytes. Entry i later goes to implementation 4 + i, so this order has to
	// match the tables.
	for (Int i = 0; i < 6; ++i)
	{
		const DataTypeResult made = InstantiateParametricType(vec, components[i % 2], {&DIMENSIONS[i / 2], 1});
		if (made._error)
			return made._error;
		types[i] = made._type;
	}
	// Runs after the vectors because it builds on the first two, those with three components. Four
	// vectors of 12 or 24 bytes give the 48 and 96 bytes of implementations 10 and 11.
	for (Int i = 0; i < 2; ++i)
	{
		const DataTypeArgument vectors[2] = {{types[i], Id()}, {types[i], Id()}};
		const DataTypeResult made = mat->Instantiate({vectors, 2}, {&DIMENSIONS[0], 1});
		if (made._error)
			return made._error;
		types[6 + i] = made._type;
	}
	return nullptr;
}

constinit CommonEntityReferences commonReferences{};
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
constinit InitializationEntity initialization{};

const bool registered = [] {
	static_cast<void>(ReferenceCommonEntities(commonReferences, &PRIVATE_TARVO_UNIT) &&
					  ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT));
	// The entry knows only success or failure, so the error marker is reduced to a comparison with
	// null.
	DefineInitialization(&initialization, TARVO_UNIT_PATH, +[]() -> Bool { return InitBlockArrayFactory() == nullptr; },
		&FreeBlockArrayFactory, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

// The number has to lie between 1 and BLOCK_ARRAY_IMPLEMENTATION_COUNT and fit the type's element
// size; neither is checked here. The caller receives the array's one reference.
Result<void*> NewBlockArrayOfImplementation(Int number, const DataType* type)
{
	ArrayInstance* array = NewObject(&blockArrayTables[number - 1], type, &CREATE_LOCATION);
	if (!array)
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, &CREATE_LOCATION, nullptr), nullptr};
	return {nullptr, array};
}

Result<void*> NewBlockArray(const DataType* type, void* source, UInt8 flag)
{
	if (!type)
		return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, &NULL_TYPE_LOCATION, "Illegal argument: Condition type not fulfilled. "), nullptr};
	// Reference kinds are decided first, by flag alone, so no row is needed for each type referred
	// to. Left to the size table, an 8-byte strong reference would get implementation 19, whose
	// InsertBlock is not the one for references.
	switch (type->_flags & REFERENCE_KINDS)
	{
	case VALUEKIND::POINTER:
		return NewBlockArrayOfImplementation(24, type);
	case VALUEKIND::STRONG_REFERENCE:
		return NewBlockArrayOfImplementation(25, type);
	case VALUEKIND::COW_REFERENCE:
	case VALUEKIND::ACOW_REFERENCE:
		return NewBlockArrayOfImplementation(26, type);
	default:
		break;
	}
	// A row for the type itself wins over its size: Float64 gets implementation 24, while an
	// 8-byte type without a row gets 19.
	if (const auto* node = blockArrayCreators.Find(type))
		return node->_value(type, source, flag);
	// The range is tested before the size is used as an index. A 12-byte type without a row gets
	// implementation 20; a 9-byte type finds a null entry and falls through to the error.
	if (type->_size >= 0 && type->_size <= LARGEST_SIZE)
		if (const BlockArrayCreator creator = blockArraySizeTable[type->_size])
			return creator(type, source, flag);
	return {CreateFormattedError(TEXTERROR::UNSUPPORTED_ARGUMENT, &UNSUPPORTED_LOCATION, "The array factory doesn't support block arrays of type %s.",
				GetTypeText(type)),
		nullptr};
}

Int GetBlockArrayImplementation(const ArrayInstance* array)
{
	// Compares table addresses, so implementations with the same element size, such as 7 and 8,
	// are still told apart. An array with a foreign table, such as a base array, gives 0.
	for (Int i = 0; i < BLOCK_ARRAY_IMPLEMENTATION_COUNT; ++i)
		if (array->_table == &blockArrayTables[i]._slots)
			return i + 1;
	return 0;
}

// Fills both lookups that NewBlockArray uses. Until it has run, only pointer and reference types
// can be served. The vector and matrix types are made first because they are keys of the rows.
ErrorMarker InitBlockArrayFactory()
{
	const DataType* vectors[VECTOR_ROW_COUNT] = {};
	if (ErrorMarker error = MakeVectorRowTypes(vectors))
		return error;
	// Types of equal size share a creator where the table depends on size alone: Int32, UInt32 and
	// Float32 all use implementation 3. The vectors entries follow the order set by
	// MakeVectorRowTypes.
	const CreatorRow rows[] = {{FindBuiltinType("tarvo.Char"), &Create<1>}, {FindBuiltinType("tarvo.UChar"), &Create<1>},
		{FindBuiltinType("tarvo.Int16"), &Create<2>}, {FindBuiltinType("tarvo.UInt16"), &Create<2>},
		{FindBuiltinType("tarvo.Int32"), &Create<3>}, {FindBuiltinType("tarvo.UInt32"), &Create<3>},
		{FindBuiltinType("tarvo.Float32"), &Create<3>}, {FindBuiltinType("tarvo.Int64"), &Create<24>},
		{FindBuiltinType("tarvo.UInt64"), &Create<24>}, {FindBuiltinType("tarvo.Float64"), &Create<24>},
		{FindBuiltinType("tarvo.Bool"), &Create<1>}, {vectors[0], &Create<4>}, {vectors[1], &Create<5>}, {vectors[2], &Create<6>},
		{vectors[3], &Create<7>}, {vectors[4], &Create<8>}, {vectors[5], &Create<9>}, {vectors[6], &Create<10>}, {vectors[7], &Create<11>},
		{FindBuiltinType("tarvo.TimeValue"), &Create<24>}};
	for (const CreatorRow& row : rows)
	{
		Bool created = false;
		// Whether the key was new is not looked at: a key already present just has its creator
		// written again.
		const auto inserted = blockArrayCreators.FindOrInsert(row._key, created);
		if (!inserted._node)
		{
			// The map's own error gives way to the factory's.
			static_cast<void>(inserted._error);
			return CreateTextError(TEXTERROR::OUT_OF_MEMORY, &MAP_INSERT_LOCATION, nullptr);
		}
		inserted._node->_value = row._creator;
	}
	// Sizes without a row keep their null entry, which NewBlockArray reports as unsupported.
	for (const SizeRow& row : SIZE_ROWS)
		blockArraySizeTable[row._size] = row._creator;
	return nullptr;
}

// Afterwards pointer and reference types still get arrays, since they need neither lookup; other
// types get the unsupported error until the factory is started again.
void FreeBlockArrayFactory()
{
	blockArrayCreators.Reset();
	for (BlockArrayCreator& creator : blockArraySizeTable)
		creator = nullptr;
}

// The argument is itself a data type, so its text is the type's name text and the format has no
// influence.
String*& FormatDataTypeArgument(String*& out, const void* type, const FormatStatement* const* /*format*/)
{
	return SetStringFromText(out, GetTypeText(static_cast<const DataType*>(type)));
}

} // namespace tarvo
