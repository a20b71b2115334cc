// Block arrays: blocks, splits and spares, the append rule, memory usage,
// element construction and destruction, copies, clones and texts.
#include <numeric>

#include "factories/arrayfixture.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/factories/arrayfactory_impl.h"

namespace tarvo::testing
{
namespace
{

using datatypetest::Counted24;

// Implementations by element size, in the order of their tables.
constexpr Int INT32_IMPLEMENTATION = 3;
// Serves 24-byte elements such as Counted24. The numbers start at 1, and one size can have several
// implementations: 3 and 15 both serve 4 bytes.
constexpr Int SIZE24_IMPLEMENTATION = 22;

// Tests arrays that spread their elements over blocks of at most 1024 elements, kept in a list of
// block records. The helpers build arrays with known contents and list the block boundaries, so a
// test can check both the values and where the blocks were cut. Memory usage follows one sum
// throughout: 64 bytes for the array, 32 for each place in the list, and 1024 times the element
// size for each block that has storage. Failure tests limit the number of allocations, or make one
// element's copy fail, and then compare elements, references and live blocks with the state
// before.
class BlockArrayTest : public ArrayFixture
{
protected:
	// Gives an array with the values 0 to count - 1, which the caller must release. Filling an
	// empty array packs the blocks, so 2049 elements lie in blocks of 1024, 1024 and 1. The
	// insertion is checked with EXPECT because the ASSERT macros need a function that returns
	// void.
	ArrayInstance* Int32Array(Int count)
	{
		ArrayInstance* array = Block(INT32_IMPLEMENTATION, _int32);
		std::vector<Int32> values(size_t(count), 0);
		std::iota(values.begin(), values.end(), 0);
		EXPECT_TRUE(array->_table->InsertBlock(array, 0, {values.data(), count}));
		return array;
	}

	// The blocks as {first index, count}, walked with GetBlock.
	static std::vector<std::pair<Int, Int>> Blocks(const ArrayInstance* array)
	{
		// Each step jumps to the index just behind the block found. The walk ends only because
		// GetBlock gives a nonzero count for an index inside the array. For 1025 packed elements
		// the result is {0, 1024}, {1024, 1}.
		std::vector<std::pair<Int, Int>> blocks;
		for (Int next = 0; next < array->_table->GetCount(array);)
		{
			ArrayBlock block{};
			const Int first = array->_table->GetBlock(array, next, block);
			blocks.emplace_back(first, block._count);
			next = first + block._count;
		}
		return blocks;
	}

	static std::vector<Int32> Iota(Int count, Int32 start = 0)
	{
		std::vector<Int32> values(static_cast<size_t>(count));
		std::iota(values.begin(), values.end(), start);
		return values;
	}

	// Counted24 elements with the given values, copied in at the end.
	static void AppendCounted(ArrayInstance* array, std::initializer_list<Int> values)
	{
		// The vector drops its own references on return. After that the array alone keeps the
		// blocks of these elements alive, which the live block counts in the tests rely on.
		std::vector<Counted24> elements;
		for (Int value : values)
			elements.emplace_back(value);
		ASSERT_TRUE(array->_table->InsertCopy(array, array->_table->GetCount(array), {elements.data(), Int(elements.size())}));
	}
};

TEST_F(BlockArrayTest, ANewArrayIsEmptyAndSmall)
{
	ArrayInstance* array = Block(INT32_IMPLEMENTATION, _int32);
	EXPECT_EQ(array->_table->GetCount(array), 0);
	// The 64 bytes are the array alone: neither the list nor a block is allocated before the first
	// element arrives.
	EXPECT_EQ(array->_table->GetMemoryUsage(array), 64);
	EXPECT_EQ(array->_table->GetImplementationKind(array), BLOCK_ARRAY_KIND);
	EXPECT_EQ(array->_table->GetValueDataType(array), _int32);
	EXPECT_EQ(Text(array), "()");
	EXPECT_TRUE(array->_table->SetCapacityHint(array, 100000, RESIZEFLAGS::NONE));
	EXPECT_EQ(array->_table->GetMemoryUsage(array), 64) << "nothing is reserved";
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, GetBlockGivesTheBlockOfAnIndexAndNothingOutsideTheArray)
{
	ArrayInstance* array = Int32Array(1025);
	struct Case
	{
		// The index asked for, the first index and count expected back, and the element whose
		// address the block should start at, with -1 for a null address.
		Int _index;
		Int _first;
		Int _count;
		Int _dataIndex;
	};
	// With 1025 elements the blocks are {0, 1024} and {1024, 1}, so index 1000 leads to the first
	// and 1024 to the second. An index outside the array comes back unchanged as the first index,
	// with no elements and no data.
	const Case cases[] = {{1000, 0, 1024, 0}, {0, 0, 1024, 0}, {1024, 1024, 1, 1024}, {1025, 1025, 0, -1}, {-1, -1, 0, -1}, {5000, 5000, 0, -1}};
	for (const Case& c : cases)
	{
		ArrayBlock block{};
		EXPECT_EQ(array->_table->GetBlock(array, c._index, block), c._first) << c._index;
		EXPECT_EQ(block._count, c._count) << c._index;
		EXPECT_EQ(block._data, c._dataIndex < 0 ? nullptr : array->_table->GetElement(array, c._dataIndex)) << c._index;
		StridedArrayBlock strided{};
		EXPECT_EQ(array->_table->GetStridedBlock(array, c._index, strided), c._first);
		// The stride is the element size even when the index is outside the array and the block is
		// empty.
		EXPECT_EQ(strided._stride, 4);
		EXPECT_EQ(strided._count, c._count);
	}
	EXPECT_EQ(array->_table->GetElement(array, 1025), nullptr);
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, MemoryUsageCountsTheRecordListAndEveryBlock)
{
	ArrayInstance* array = Block(INT32_IMPLEMENTATION, _int32);
	AppendValue<Int32>(array, 1);
	// 64 for the array, 16 list places of 32 bytes and one block of 1024 * 4 bytes: 64 + 512 +
	// 4096 = 4672.
	EXPECT_EQ(array->_table->GetMemoryUsage(array), 4672);
	// Flush gives back the block but not the list, which leaves 64 + 512 = 576. Only Reset gives
	// back the list as well.
	array->_table->Flush(array);
	EXPECT_EQ(array->_table->GetCount(array), 0);
	EXPECT_EQ(array->_table->GetMemoryUsage(array), 576) << "the list keeps its 16 places";
	array->_table->Reset(array);
	EXPECT_EQ(array->_table->GetMemoryUsage(array), 64);
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, AppendsAfterAMiddleInsertionFillTheLastBlock)
{
	ArrayInstance* array = Int32Array(2048);
	// Inserting at the front of a full block cuts it, so the blocks now hold 1, 1024 and 1024
	// elements. The small one at the front must not attract the appends that follow.
	ASSERT_NE(array->_table->Insert(array, 0), nullptr);
	for (Int i = 0; i < 10000; ++i)
		AppendValue<Int32>(array, Int32(i));
	EXPECT_EQ(array->_table->GetCount(array), 12049);
	// The last block is full, so 10000 appends need ten new blocks: nine full ones and one with
	// 784 elements. With the three from before that makes 13, and 64 + 512 + 13 * 4096 = 53824
	// bytes.
	EXPECT_EQ(Blocks(array).size(), 13u);
	EXPECT_EQ(array->_table->GetMemoryUsage(array), 53824);
	EXPECT_EQ(*static_cast<Int32*>(array->_table->GetElement(array, 12048)), 9999);
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, AnInsertionIntoAFullBlockMovesItsShorterHalf)
{
	struct Case
	{
		Int _offset;
		std::vector<std::pair<Int, Int>> _blocks;
	};
	// The cut falls right behind the new element. At 300 the first block has the 300 elements
	// before it plus the new one, and the other 724 follow. At 1024 nothing is cut, and the new
	// element starts a block of its own.
	const Case cases[] = {{0, {{0, 1}, {1, 1024}}}, {300, {{0, 301}, {301, 724}}}, {700, {{0, 701}, {701, 324}}}, {1024, {{0, 1024}, {1024, 1}}}};
	for (const Case& c : cases)
	{
		// Each case starts from a fresh full block, because the cut of one case would change the
		// boundaries for the next.
		ArrayInstance* array = Int32Array(1024);
		auto* inserted = static_cast<Int32*>(array->_table->Insert(array, c._offset));
		ASSERT_NE(inserted, nullptr);
		EXPECT_EQ(*inserted, 0) << "constructed by the type";
		*inserted = -1;
		EXPECT_EQ(Blocks(array), c._blocks) << c._offset;
		// The value -1 does not occur in 0 to 1023, so a misplaced element cannot be mistaken for
		// an original one.
		std::vector<Int32> expected = Iota(1024);
		expected.insert(expected.begin() + c._offset, -1);
		EXPECT_EQ(Values<Int32>(array), expected) << c._offset;
		ReleaseArrayRef(array);
	}
}

TEST_F(BlockArrayTest, ACopiedRunSpillsIntoTheNextBlockInOrder)
{
	ArrayInstance* array = Int32Array(1024);
	const std::vector<Int32> source = Iota(30, 5000);
	// Only 24 places remain behind index 1000, so the first block takes 5000 to 5023 and stays
	// full. The other 6 copies go to the next block, followed by the 24 old elements 1000 to 1023,
	// which makes its count 30.
	ASSERT_TRUE(array->_table->InsertCopy(array, 1000, {source.data(), 30}));
	const std::vector<std::pair<Int, Int>> blocks{{0, 1024}, {1024, 30}};
	EXPECT_EQ(Blocks(array), blocks);
	std::vector<Int32> expected = Iota(1024);
	expected.insert(expected.begin() + 1000, source.begin(), source.end());
	EXPECT_EQ(Values<Int32>(array), expected);
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, AnEmptiedLastBlockStaysAsOneSpare)
{
	// The blocks hold 1024, 1024 and 1, so erasing index 2048 empties the last one.
	ArrayInstance* array = Int32Array(2049);
	const Int usage = array->_table->GetMemoryUsage(array);
	ASSERT_TRUE(array->_table->Erase(array, 2048, 1));
	EXPECT_EQ(array->_table->GetMemoryUsage(array), usage) << "the spare keeps its storage";
	const Int allocations = _allocator.GetAllocationCount();
	AppendValue<Int32>(array, 7);
	EXPECT_EQ(_allocator.GetAllocationCount(), allocations) << "the append reuses the spare";
	ASSERT_TRUE(array->_table->Erase(array, 2048, 1));
	const Int live = _allocator.GetLiveBlockCount();
	// Empties the second block while the third is already an empty spare. Only one spare may
	// remain, so one block's storage of 1024 * 4 = 4096 bytes is given back.
	ASSERT_TRUE(array->_table->Erase(array, 1024, 1024));
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 1) << "a second spare frees the last record";
	EXPECT_EQ(array->_table->GetMemoryUsage(array), usage - 4096);
	EXPECT_EQ(Values<Int32>(array), Iota(1024));
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, AnEmptiedMiddleBlockLeavesTheList)
{
	ArrayInstance* array = Int32Array(3072);
	// Removes exactly the second of three full blocks. Its record must go from the middle of the
	// list, so that the old third block now starts at index 1024.
	ASSERT_TRUE(array->_table->Erase(array, 1024, 1024));
	const std::vector<std::pair<Int, Int>> blocks{{0, 1024}, {1024, 1024}};
	EXPECT_EQ(Blocks(array), blocks);
	std::vector<Int32> expected = Iota(1024);
	const std::vector<Int32> tail = Iota(1024, 2048);
	expected.insert(expected.end(), tail.begin(), tail.end());
	EXPECT_EQ(Values<Int32>(array), expected);
	// Two blocks are counted and not three: a block emptied in the middle is not kept as a spare.
	EXPECT_EQ(array->_table->GetMemoryUsage(array), 64 + 32 * 16 + 2 * 4096);
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, ResizeConstructsUnlessToldNotTo)
{
	// Static because the lambda below is stored as a plain function pointer and so cannot capture
	// a local. It is set back to 0 because a static keeps its value when the test is repeated in
	// the same process.
	static Int constructions = 0;
	constructions = 0;
	DataType counting{};
	CopyRecord(counting, _int32);
	counting._operations.Construct = [](const DataType*, void* values, Int count) {
		constructions += count;
		memset(values, 0, size_t(count) * 4);
	};
	ArrayInstance* array = Block(INT32_IMPLEMENTATION, &counting);
	ASSERT_TRUE(array->_table->Resize(array, 3, RESIZEFLAGS::NONE));
	EXPECT_EQ(Values<Int32>(array), (std::vector<Int32>{0, 0, 0}));
	*static_cast<Int32*>(array->_table->GetElement(array, 1)) = 8;
	// Only the two added elements are constructed, which brings the total from 3 to 5. The 8
	// written before must survive.
	ASSERT_TRUE(array->_table->Resize(array, 5, RESIZEFLAGS::NONE));
	EXPECT_EQ(Values<Int32>(array), (std::vector<Int32>{0, 8, 0, 0, 0}));
	EXPECT_EQ(constructions, 5);
	// The added elements stay unconstructed, so the test checks the count but does not read their
	// values.
	ASSERT_TRUE(array->_table->Resize(array, 2000, RESIZEFLAGS::NO_CONSTRUCT));
	EXPECT_EQ(array->_table->GetCount(array), 2000);
	EXPECT_EQ(constructions, 5);
	ASSERT_TRUE(array->_table->Resize(array, 2, RESIZEFLAGS::NONE));
	EXPECT_EQ(Values<Int32>(array), (std::vector<Int32>{0, 8}));
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, SwapEraseMovesTheLastElementsIntoTheGap)
{
	ArrayInstance* array = Int32Array(3);
	// The last element, 2, takes the place of the erased 0. Order is given up so that the elements
	// in between need not move.
	ASSERT_TRUE(array->_table->SwapErase(array, 0, 1));
	EXPECT_EQ(Values<Int32>(array), (std::vector<Int32>{2, 1}));
	ReleaseArrayRef(array);

	array = Int32Array(10);
	// Removes 2, 3 and 4. The last three elements, 7, 8 and 9, fill the places in their own order,
	// while 5 and 6 stay where they are.
	ASSERT_TRUE(array->_table->SwapErase(array, 2, 3));
	EXPECT_EQ(Values<Int32>(array), (std::vector<Int32>{0, 1, 7, 8, 9, 5, 6}));
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, CountsAndIndexesOutsideTheArrayChangeNothing)
{
	ArrayInstance* array = Int32Array(10);
	const Int32 value = 3;
	// The range 8 to 12 is not cut down to the two elements that exist: nothing at all is erased.
	// Erase still answers true, while the other operations below answer false or null.
	EXPECT_TRUE(array->_table->Erase(array, 8, 5)) << "the answer stays true";
	EXPECT_TRUE(array->_table->Erase(array, -1, 2));
	EXPECT_TRUE(array->_table->Erase(array, 2, -1));
	EXPECT_FALSE(array->_table->SwapErase(array, 8, 5));
	EXPECT_FALSE(array->_table->SwapErase(array, -1, 1));
	EXPECT_FALSE(array->_table->InsertBlock(array, 0, {&value, -1}));
	// Index 10, the count, would be a valid place to append; 11 is the first index that is
	// refused.
	EXPECT_FALSE(array->_table->InsertBlock(array, 11, {&value, 1}));
	EXPECT_FALSE(array->_table->InsertCopy(array, -1, {&value, 1}));
	EXPECT_EQ(array->_table->Insert(array, -1), nullptr);
	EXPECT_FALSE(array->_table->Resize(array, -1, RESIZEFLAGS::NONE));
	EXPECT_EQ(Values<Int32>(array), Iota(10));
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, RemovedElementsAreDestructedOnEveryImplementationOfTheirSize)
{
	// Counted24 is served by size: its removed elements must still let go of their blocks.
	ArrayInstance* array = Block(SIZE24_IMPLEMENTATION, &_counted);
	AppendCounted(array, {1, 2, 3, 4, 5, 6});
	// Each of the six elements holds one block at this point, so every destructed element lowers
	// the number by one.
	const Int live = _allocator.GetLiveBlockCount();
	ASSERT_TRUE(array->_table->Erase(array, 1, 1));
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 1);
	// After the erase the array is {1, 3, 4, 5, 6}. The last element moves over the first, and the
	// block of the value 1 must be released while that of 6 lives on.
	ASSERT_TRUE(array->_table->SwapErase(array, 0, 1));
	EXPECT_EQ(CountedValues(array), (std::vector<Int>{6, 3, 4, 5}));
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 2);
	ASSERT_TRUE(array->_table->Resize(array, 0, RESIZEFLAGS::NONE));
	// The four remaining elements bring the drop to six. The array's own block is not part of it,
	// since an emptied last block stays as a spare.
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 6);
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, AFailedCopyLeavesTheArrayAsItWas)
{
	ArrayInstance* array = Block(SIZE24_IMPLEMENTATION, &_counted);
	AppendCounted(array, {1, 2, 3});
	std::vector<Counted24> source;
	for (Int value : {10, 11, 12, 13, 14})
		source.emplace_back(value);
	const Int live = _allocator.GetLiveBlockCount();
	// 13 is the fourth of five values, so three copies exist when the failure comes and have to be
	// undone.
	Counted24::failingValue = 13;
	// A spill over a block boundary too: the gap spans two blocks.
	for (Int index : {1, 3})
	{
		EXPECT_FALSE(array->_table->InsertCopy(array, index, {source.data(), 5}));
		EXPECT_EQ(CountedValues(array), (std::vector<Int>{1, 2, 3}));
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
		// A count of one step means that the vector alone holds the block, so none of the
		// abandoned copies kept a reference.
		for (const Counted24& element : source)
			EXPECT_EQ(CountedBlockHeader::Of(element._block)->_countWord, CountedBlockHeader::COUNT_STEP);
	}
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, ReferenceArraysCountWhatEntersAndLeaves)
{
	DataType target{};
	CopyRecord(target, _int32);
	// The count moves in steps of COUNT_STEP, so the division turns it into a number of
	// references.
	auto references = [](const void* block) { return CountedBlockHeader::Of(block)->Count().load() / CountedBlockHeader::COUNT_STEP; };
	// Each kind of reference with the implementation NewBlockArray should choose for it: 25 for
	// strong references, 26 for the two others.
	const std::pair<DERIVEDTYPE, Int> kinds[] = {{DERIVEDTYPE::STRONG_REFERENCE, 25}, {DERIVEDTYPE::COW_REFERENCE, 26}, {DERIVEDTYPE::ACOW_REFERENCE, 26}};
	for (const auto& [which, implementation] : kinds)
	{
		const DataTypeResult derived = GetDerivedTypeBuilder(which)(&target, reinterpret_cast<ParametricType*>(0x1000));
		ASSERT_NE(derived._type, nullptr);
		ArrayInstance* array = Made(NewBlockArray(derived._type, nullptr, 0));
		EXPECT_EQ(GetBlockArrayImplementation(array), implementation);
		void* blocks[3];
		for (void*& block : blocks)
		{
			block = systemMethodTable.Alloc(4, TARVO_SOURCE_LOCATION);
			// This is the test's own reference. It keeps the block alive after the array lets go,
			// so its count can still be read.
			AddReference(block);
		}
		// The null element shows that inserting and erasing have to cope with an empty reference.
		void* elements[4] = {blocks[0], nullptr, blocks[1], blocks[2]};
		ASSERT_TRUE(array->_table->InsertBlock(array, 0, {elements, 4}));
		for (void* block : blocks)
			EXPECT_EQ(references(block), 2u) << "the caller keeps its own reference";
		// Removes the null and blocks[1], so only the count of blocks[1] falls back to 1.
		ASSERT_TRUE(array->_table->Erase(array, 1, 2));
		EXPECT_EQ(references(blocks[0]), 2u);
		EXPECT_EQ(references(blocks[1]), 1u);
		EXPECT_EQ(references(blocks[2]), 2u);
		EXPECT_TRUE(array->_table->Erase(array, 1, 5)) << "outside the array: nothing is released";
		EXPECT_EQ(references(blocks[2]), 2u);
		EXPECT_EQ(Values<void*>(array), (std::vector<void*>{blocks[0], blocks[2]}));
		ReleaseArrayRef(array);
		for (void* block : blocks)
		{
			EXPECT_EQ(references(block), 1u);
			ReleaseReference(block);
		}
	}
	// Comes last, when the arrays over types built from target are gone.
	target.ReleaseOwnedData();
}

TEST_F(BlockArrayTest, CopyFromTakesMatchingElementsInOrder)
{
	ArrayInstance* array = Int32Array(3);
	// The source is the array itself, so emptying it before the copy would lose the elements.
	EXPECT_EQ(array->_table->CopyFrom(array, array), nullptr);
	EXPECT_EQ(Values<Int32>(array), Iota(3));

	// Float32 has the same size and uses the same implementation, so only the type check can
	// refuse the copy. A base array would adopt the other type instead.
	ArrayInstance* floats = Block(INT32_IMPLEMENTATION, _float32);
	EXPECT_NE(array->_table->CopyFrom(array, floats), nullptr);
	ASSERT_EQ(errors.size(), 1u);
	// The expected error names a source file and a line, so this number has to follow when the
	// checked condition moves within that file.
	ExpectError(0, TEXTERROR::ILLEGAL_ARGUMENT, "blockarrayfactory_impl", 157,
		"Illegal argument: Condition data->_type->IsSimilar(other.GetValueDataType()) not fulfilled. ");
	EXPECT_EQ(Values<Int32>(array), Iota(3));
	ReleaseArrayRef(floats);

	ArrayInstance* base = Made(NewBaseArray(_int32, nullptr, 0));
	const std::vector<Int32> values = Iota(5, 40);
	ASSERT_TRUE(base->_table->InsertCopy(base, 0, {values.data(), 5}));
	// The source is of the other kind. Its five elements, 40 to 44, replace the three old ones and
	// are not added to them.
	ASSERT_EQ(array->_table->CopyFrom(array, base), nullptr);
	EXPECT_EQ(Values<Int32>(array), values);
	EXPECT_EQ(array->_table->GetValueDataType(array), _int32);
	ReleaseArrayRef(base);
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, AFailedInsertionDuringACopyKeepsWhatWasCopied)
{
	ArrayInstance* source = Int32Array(2048);
	ArrayInstance* array = Block(INT32_IMPLEMENTATION, _int32);
	// The record list and the first block, then no more.
	_allocator.FailAllocationsAfter(2);
	// The copy arrives block by block. The first 1024 elements are in place when the second block
	// is refused, and they stay, unlike after a failed InsertCopy, which undoes its work.
	EXPECT_NE(array->_table->CopyFrom(array, source), nullptr);
	_allocator.StopFailing();
	ASSERT_EQ(errors.size(), 1u);
	ExpectError(0, TEXTERROR::OUT_OF_MEMORY, "resultbase", 972);
	EXPECT_EQ(Values<Int32>(array), Iota(1024));
	ReleaseArrayRef(array);
	ReleaseArrayRef(source);
}

TEST_F(BlockArrayTest, CloneMakesTheSameKindOfArray)
{
	ArrayInstance* array = Int32Array(1500);
	// With false the clone has the same table but no elements.
	const Result<ArrayInstance*> empty = array->_table->Clone(array, false);
	ASSERT_NE(empty._value, nullptr);
	// Pins the source line recorded with the allocation, so it has to follow when that code moves.
	EXPECT_EQ(_allocator.GetLastLocation()->GetLine(), 135);
	EXPECT_EQ(empty._value->_table, array->_table);
	EXPECT_EQ(empty._value->_table->GetCount(empty._value), 0);
	ReleaseArrayRef(empty._value);

	const Result<ArrayInstance*> copy = array->_table->Clone(array, true);
	ASSERT_NE(copy._value, nullptr);
	EXPECT_EQ(Values<Int32>(copy._value), Iota(1500));
	ReleaseArrayRef(copy._value);

	const Int live = _allocator.GetLiveBlockCount();
	// With 0 the array object itself is refused. With 1 or 2 it exists, but copying into it fails.
	// The unfinished clone is then released and not handed out, so the live count must not change.
	for (Int successes : {0, 1, 2})
	{
		errors.clear();
		_allocator.FailAllocationsAfter(successes);
		const Result<ArrayInstance*> failed = array->_table->Clone(array, true);
		_allocator.StopFailing();
		EXPECT_EQ(failed._value, nullptr);
		EXPECT_NE(failed._error, nullptr);
		ASSERT_EQ(errors.size(), 1u);
		ExpectError(0, TEXTERROR::OUT_OF_MEMORY, "resultbase", 972);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "the new array goes with its copy";
	}
	ReleaseArrayRef(array);
}

TEST_F(BlockArrayTest, TextEqualityAndHashFollowTheElements)
{
	ArrayInstance* array = Int32Array(3);
	// Turns 0, 1, 2 into 1, 2, 3. The text puts block arrays in parentheses, where base arrays
	// have braces.
	for (Int32 i = 0; i < 3; ++i)
		*static_cast<Int32*>(array->_table->GetElement(array, i)) = i + 1;
	EXPECT_EQ(Text(array), "(1,2,3)");

	// The same values with other block boundaries.
	ArrayInstance* a = Int32Array(2000);
	// The insertion at 0 cuts the first full block, so b has blocks of 1, 1024 and 975 elements,
	// while a has 1024 and 976. The loop then writes 0 to 1999, which gives both arrays the same
	// values.
	ArrayInstance* b = Int32Array(1999);
	ASSERT_NE(b->_table->Insert(b, 0), nullptr);
	for (Int i = 0; i < 2000; ++i)
		*static_cast<Int32*>(b->_table->GetElement(b, i)) = Int32(i);
	EXPECT_NE(Blocks(a), Blocks(b));
	EXPECT_TRUE(a->_table->IsEqual(a, b, 0));
	EXPECT_EQ(a->_table->GetHashCode(a), b->_table->GetHashCode(b));
	*static_cast<Int32*>(b->_table->GetElement(b, 1500)) = -1;
	// Index 1500 lies behind the first block of either array, so the comparison must go on past
	// the first boundary to find the difference.
	EXPECT_FALSE(a->_table->IsEqual(a, b, 0));

	ArrayInstance* empty = Block(INT32_IMPLEMENTATION, _int32);
	EXPECT_TRUE(empty->_table->IsEqual(empty, nullptr, 0));
	EXPECT_FALSE(a->_table->IsEqual(a, nullptr, 0));
	EXPECT_FALSE(a->_table->IsEqual(a, empty, 0));
	for (ArrayInstance* each : {array, a, b, empty})
		ReleaseArrayRef(each);
}

TEST_F(BlockArrayTest, ARefusedAllocationLeavesTheElementsAndTheirReferences)
{
	DataType target{};
	CopyRecord(target, _int32);
	const DataType* strong = GetDerivedTypeBuilder(DERIVEDTYPE::STRONG_REFERENCE)(&target, reinterpret_cast<ParametricType*>(0x1000))._type;
	ASSERT_NE(strong, nullptr);
	void* block = systemMethodTable.Alloc(4, TARVO_SOURCE_LOCATION);
	AddReference(block);
	auto references = [block] { return CountedBlockHeader::Of(block)->Count().load() / CountedBlockHeader::COUNT_STEP; };
	// All 30 entries point to the same block, so a successful insertion adds 30 to one count, and
	// an abandoned one must add nothing.
	std::vector<void*> incoming(30, block);
	struct Case
	{
		// A label for failure messages, the number of elements present beforehand, and the index
		// to insert at.
		const char* _what;
		Int _before;
		Int _index;
	};
	// The first block and the record list; a split of a full block; a new block at the end.
	const Case cases[] = {{"empty", 0, 0}, {"split", 1024, 500}, {"spill", 1020, 1020}, {"list growth", 16 * 1024, 16 * 1024}};
	for (const Case& c : cases)
	{
		ArrayInstance* array = Made(NewBlockArray(strong, nullptr, 0));
		std::vector<void*> before(size_t(c._before), block);
		// Every second element is null, so the old content mixes held and empty references. With
		// 1024 elements the array holds 512, and the test's own makes 513.
		for (Int i = 0; i < c._before; i += 2)
			before[size_t(i)] = nullptr;
		ASSERT_TRUE(array->_table->InsertBlock(array, 0, {before.data(), c._before}));
		const UInt held = references();
		Bool inserted = false;
		// Allows one allocation more on each pass until the insertion succeeds. That way each
		// allocation it needs is refused once, without the test having to know how many there are.
		for (Int successes = 0; !inserted; ++successes)
		{
			_allocator.FailAllocationsAfter(successes);
			inserted = array->_table->InsertBlock(array, c._index, {incoming.data(), 30});
			_allocator.StopFailing();
			if (!inserted)
			{
				// A refused insertion must restore the order of the elements as well as the
				// counts, including elements that a split would have moved.
				EXPECT_EQ(Values<void*>(array), before) << c._what << " after " << successes;
				EXPECT_EQ(references(), held) << c._what << " after " << successes;
			}
		}
		EXPECT_EQ(references(), held + 30) << c._what;
		ReleaseArrayRef(array);
	}
	// After all cases only the test's own reference is left, which the next line gives up.
	EXPECT_EQ(references(), 1u);
	ReleaseReference(block);
	target.ReleaseOwnedData();
}

TEST_F(BlockArrayTest, ImplementationsOfOneSizeShareTheirSlots)
{
	std::vector<const ArrayInterface*> tables;
	for (Int number = 1; number <= BLOCK_ARRAY_IMPLEMENTATION_COUNT; ++number)
	{
		// The arrays stay empty, so Int32 can stand in for implementations meant for other element
		// sizes.
		ArrayInstance* array = Block(number, _int32);
		// The table is read after its array has been released, so it must outlive the array.
		tables.push_back(array->_table);
		ReleaseArrayRef(array);
	}
	// Treats a table as a row of pointers and picks a slot by position; implementation numbers
	// start at 1, hence the subtraction. Adding or moving a slot in ArrayInterface shifts the
	// indexes used here.
	auto slot = [&tables](Int number, Int index) { return reinterpret_cast<void* const*>(tables[size_t(number - 1)])[index]; };
	// These slots do not depend on the element size, so every implementation must have the same
	// function there as the first.
	for (Int index : {6, 10, 15, 16, 18, 19, 21, 22})
		for (Int number = 2; number <= BLOCK_ARRAY_IMPLEMENTATION_COUNT; ++number)
			EXPECT_EQ(slot(number, index), slot(1, index)) << "slot " << index << " of " << number;
	// Pairs of the same element size; 25 and 26 insert their own way.
	const std::pair<Int, Int> sameSize[] = {{1, 12}, {2, 13}, {3, 15}, {4, 20}, {5, 22}, {6, 19}, {6, 24}, {7, 8}, {7, 21}, {9, 23}, {25, 26}};
	for (const auto& [a, b] : sameSize)
		for (Int index = 0; index < 23; ++index)
			EXPECT_EQ(slot(a, index), slot(b, index)) << "slot " << index << " of " << a << " and " << b;
	// Both serve elements of the same size and may differ in slot 9 alone: the comparison has to
	// be false there and true everywhere else.
	for (Int index = 0; index < 23; ++index)
		EXPECT_EQ(slot(24, index) == slot(25, index), index != 9) << "slot " << index;
	// Implementation 3 serves 4-byte elements and 16 serves 5-byte ones, so finding an element
	// takes different arithmetic.
	EXPECT_NE(slot(3, 2), slot(15 + 1, 2)) << "another size, another element access";
}

// Every element size: its blocks, its bytes and its memory usage.
class BlockArraySizeTest : public BlockArrayTest, public ::testing::WithParamInterface<std::pair<Int, Int>>
{
};

// Repeats one sequence of changes on the array and on a flat byte vector, then compares the two
// byte for byte. An implementation that moves elements by a wrong size, or mixes up blocks, leaves
// a different byte pattern.
TEST_P(BlockArraySizeTest, ElementsMoveAsBytesWithinAndBetweenBlocks)
{
	const Int size = GetParam().first;
	const Int implementation = GetParam().second;
	DataType type{};
	MakeByteRecord(type, "test.Bytes", size);
	ArrayInstance* array = Block(implementation, &type);
	EXPECT_EQ(GetBlockArrayImplementation(array), implementation);
	// Element i holds the byte i * 7 + k at position k.
	auto fill = [size](std::vector<unsigned char>& bytes, Int first, Int count) {
		bytes.resize(size_t(count * size));
		for (Int i = 0; i < count; ++i)
			for (Int k = 0; k < size; ++k)
				bytes[size_t(i * size + k)] = static_cast<unsigned char>((first + i) * 7 + k);
	};
	std::vector<unsigned char> bytes;
	fill(bytes, 0, 1500);
	ASSERT_TRUE(array->_table->InsertBlock(array, 0, {bytes.data(), 1500}));
	std::vector<unsigned char> middle;
	// Numbering from 5000 makes these elements differ from their neighbours: the first starts with
	// byte 184 (35000 modulo 256), while the old element 700 starts with 36.
	fill(middle, 5000, 10);
	ASSERT_TRUE(array->_table->InsertBlock(array, 700, {middle.data(), 10}));
	ASSERT_TRUE(array->_table->Erase(array, 100, 50));
	// Follows the order used on the array, insertion before erasure, with indexes turned into byte
	// offsets. The count comes to 1500 + 10 - 50 = 1460.
	bytes.insert(bytes.begin() + 700 * size, middle.begin(), middle.end());
	bytes.erase(bytes.begin() + 100 * size, bytes.begin() + 150 * size);
	ASSERT_EQ(array->_table->GetCount(array), 1460);
	std::vector<unsigned char> read;
	for (Int next = 0; next < array->_table->GetCount(array);)
	{
		StridedArrayBlock block{};
		const Int first = array->_table->GetStridedBlock(array, next, block);
		EXPECT_EQ(block._stride, size);
		EXPECT_LE(block._count, 1024);
		const auto* data = static_cast<const unsigned char*>(block._data);
		// The stride equals the element size, so a block has no gaps and can be read as one run of
		// bytes.
		read.insert(read.end(), data, data + block._count * size);
		next = first + block._count;
	}
	EXPECT_EQ(read, bytes);
	// One block was split for the middle insertion.
	EXPECT_EQ(array->_table->GetMemoryUsage(array), 64 + 32 * 16 + 3 * 1024 * size);
	ReleaseArrayRef(array);
}

// Each pair is an element size and the implementation tested for it. Sizes 1 to 8 use 12 to 19,
// the sizes 12, 16, 24 and 32 use 20 to 23, and 48 and 96 use 10 and 11.
INSTANTIATE_TEST_SUITE_P(EverySize, BlockArraySizeTest,
	::testing::Values(std::pair<Int, Int>{1, 12}, std::pair<Int, Int>{2, 13}, std::pair<Int, Int>{3, 14}, std::pair<Int, Int>{4, 15},
		std::pair<Int, Int>{5, 16}, std::pair<Int, Int>{6, 17}, std::pair<Int, Int>{7, 18}, std::pair<Int, Int>{8, 19},
		std::pair<Int, Int>{12, 20}, std::pair<Int, Int>{16, 21}, std::pair<Int, Int>{24, 22}, std::pair<Int, Int>{32, 23},
		std::pair<Int, Int>{48, 10}, std::pair<Int, Int>{96, 11}));

} // namespace
} // namespace tarvo::testing
