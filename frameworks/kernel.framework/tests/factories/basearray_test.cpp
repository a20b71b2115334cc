// Base arrays: how NewBaseArray takes, copies or refuses its source, and the
// slots of the base-array table with Int32 and a counted 24-byte element.
#include "factories/arrayfixture.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "tarvo/genericbasearray.h"

namespace tarvo::testing
{
namespace
{

using datatypetest::Counted24;

// Tests arrays that keep their elements in one contiguous buffer. A GenericBaseArray serves as the
// source for NewBaseArray, whose last argument chooses between taking over the storage (1) and
// copying the elements (0). Live block counts, and the counted block inside each Counted24, show
// whether anything was left behind on success or failure. The element type is passed to the
// source's InsertDefault and Reset, so a source that still holds elements has to be Reset with the
// right type before it goes out of scope.
class BaseArrayTest : public ArrayFixture
{
protected:
	// A GenericBaseArray of Counted24 with the values; Reset by the caller.
	void FillSource(GenericBaseArray& source, std::initializer_list<Int> values)
	{
		for (Int value : values)
		{
			// Inserting at index GetCount() appends. The element is constructed first, so the
			// assignment below writes to a live object.
			auto* element = static_cast<Counted24*>(source.InsertDefault(&_counted, source.GetCount()));
			ASSERT_NE(element, nullptr);
			*element = Counted24(value);
		}
	}
};

TEST_F(BaseArrayTest, ANullTypeMakesNothing)
{
	// The count of allocations made, unlike the live block count, would also show a block that was
	// allocated and freed again before the refusal.
	const Int allocations = _allocator.GetAllocationCount();
	const Result<void*> made = NewBaseArray(nullptr, nullptr, 0);
	EXPECT_EQ(made._value, nullptr);
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_EQ(errors[0]._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(errors[0]._message, "Illegal argument: Condition type not fulfilled. ");
	EXPECT_EQ(_allocator.GetAllocationCount(), allocations);
}

TEST_F(BaseArrayTest, WithoutASourceTheArrayIsEmptyInItsOwnRecord)
{
	ArrayInstance* array = Made(NewBaseArray(_int32, nullptr, 0));
	ArrayBlock block{};
	// Index 5 is past the end, yet the answer is first index 0 with a count of 0. A block array
	// gives the index back instead.
	EXPECT_EQ(array->_table->GetBlock(array, 5, block), 0);
	EXPECT_EQ(block._count, 0);
	EXPECT_EQ(block._data, reinterpret_cast<char*>(array) + sizeof(void*)) << "the buffer is the array's own record";
	EXPECT_EQ(array->_table->GetImplementationKind(array), BASE_ARRAY_KIND);
	EXPECT_EQ(Text(array), "{}");
	ReleaseArrayRef(array);
}

TEST_F(BaseArrayTest, MovingTakesTheStorageAndEmptiesTheSource)
{
	for (Bool empty : {false, true})
	{
		GenericBaseArray source;
		if (!empty)
			FillSource(source, {1, 2, 3});
		// When nothing was filled in there is no storage to take over. The new array must then
		// point to its own record, not into the source.
		const void* buffer = source.GetFirst();
		// Taken after the source was filled, so its buffer and elements are already counted and
		// only the array object can add to the number.
		const Int live = _allocator.GetLiveBlockCount();
		ArrayInstance* array = Made(NewBaseArray(&_counted, &source, 1));
		EXPECT_EQ(source.GetCount(), 0);
		EXPECT_EQ(source.GetCapacity(), 0);
		EXPECT_EQ(source.GetFirst(), &source);
		ArrayBlock block{};
		static_cast<void>(array->_table->GetBlock(array, 0, block));
		EXPECT_EQ(block._data, empty ? reinterpret_cast<char*>(array) + sizeof(void*) : buffer);
		EXPECT_EQ(CountedValues(array), (empty ? std::vector<Int>{} : std::vector<Int>{1, 2, 3}));
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 1) << "only the object is new";
		// The array owns the elements now, so this release is what destroys them; the emptied
		// source needs no Reset.
		ReleaseArrayRef(array);
	}
}

TEST_F(BaseArrayTest, CopyingCopiesEveryElementOrMakesNothing)
{
	GenericBaseArray source;
	FillSource(source, {4, 5, 6});
	ArrayInstance* array = Made(NewBaseArray(&_counted, &source, 0));
	EXPECT_EQ(CountedValues(array), (std::vector<Int>{4, 5, 6}));
	EXPECT_EQ(source.GetCount(), 3);
	ReleaseArrayRef(array);

	const Int live = _allocator.GetLiveBlockCount();
	// The object, then the buffer.
	for (Int successes : {0, 1})
	{
		// With 0 the object itself is refused. With 1 the object already exists when its buffer is
		// refused, so it has to be freed again for the live count to match.
		_allocator.FailAllocationsAfter(successes);
		const Result<void*> made = NewBaseArray(&_counted, &source, 0);
		_allocator.StopFailing();
		EXPECT_EQ(made._value, nullptr);
		EXPECT_NE(made._error, nullptr);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	}
	// The second of 4, 5, 6 fails, when one element has already been copied. That copy, the buffer
	// and the object all have to go before the live count is back where it was.
	Counted24::failingValue = 5;
	errors.clear();
	const Result<void*> made = NewBaseArray(&_counted, &source, 0);
	EXPECT_EQ(made._value, nullptr);
	EXPECT_EQ(made._error, &datatypetest::copyFailure) << "the copy's own error";
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	source.Reset(&_counted);
}

TEST_F(BaseArrayTest, TheSlotsWorkForPlainAndCountedElements)
{
	ArrayInstance* ints = Made(NewBaseArray(_int32, nullptr, 0));
	for (Int32 value : {1, 2, 3})
		AppendValue<Int32>(ints, value);
	EXPECT_EQ(Text(ints), "{1,2,3}");
	// Three elements of 4 bytes plus a fixed 24 give 36. The Counted24 array below follows the
	// same sum: with two of its four elements erased it reports 2 * 24 + 24, so the current count
	// matters and not the room once needed.
	EXPECT_EQ(ints->_table->GetMemoryUsage(ints), 36);
	StridedArrayBlock strided{};
	// The whole array is one block, so index 2 leads to first index 0 and the full count.
	EXPECT_EQ(ints->_table->GetStridedBlock(ints, 2, strided), 0);
	EXPECT_EQ(strided._count, 3);
	EXPECT_EQ(strided._stride, 4);
	// Base arrays refuse this operation: the answer is false and the elements keep their places.
	EXPECT_FALSE(ints->_table->SwapErase(ints, 0, 1));
	EXPECT_EQ(Values<Int32>(ints), (std::vector<Int32>{1, 2, 3}));

	ArrayInstance* counted = Made(NewBaseArray(&_counted, nullptr, 0));
	// The vector keeps its own reference to each element's block. That lets the loop below check
	// that the counts fall back to one once the array has dropped its copies.
	std::vector<Counted24> values;
	for (Int value : {7, 8, 9, 10})
		values.emplace_back(value);
	ASSERT_TRUE(counted->_table->InsertCopy(counted, 0, {values.data(), 4}));
	ASSERT_TRUE(counted->_table->Erase(counted, 1, 2));
	EXPECT_EQ(CountedValues(counted), (std::vector<Int>{7, 10}));
	EXPECT_EQ(counted->_table->GetMemoryUsage(counted), 2 * 24 + 24);

	// Another element type is adopted; the same type is flushed first.
	ASSERT_EQ(counted->_table->CopyFrom(counted, ints), nullptr);
	EXPECT_EQ(counted->_table->GetValueDataType(counted), _int32);
	EXPECT_EQ(Values<Int32>(counted), (std::vector<Int32>{1, 2, 3}));
	for (const Counted24& value : values)
		EXPECT_EQ(CountedBlockHeader::Of(value._block)->_countWord, CountedBlockHeader::COUNT_STEP) << "the array let go of its copies";
	// Copying an array onto itself must not flush it first, or the elements would be lost. The {2,
	// 3} checked below comes from elements that survived this call.
	ASSERT_EQ(ints->_table->CopyFrom(ints, ints), nullptr);
	ASSERT_TRUE(ints->_table->Erase(ints, 0, 1));
	ASSERT_EQ(counted->_table->CopyFrom(counted, ints), nullptr);
	EXPECT_EQ(Values<Int32>(counted), (std::vector<Int32>{2, 3}));

	// A block array's blocks arrive in order.
	ArrayInstance* blocks = Block(3, _int32);
	// 2000 elements do not fit into one block of 1024, so the copy has to join several blocks into
	// one buffer.
	std::vector<Int32> many(2000);
	for (Int i = 0; i < 2000; ++i)
		many[size_t(i)] = Int32(i);
	ASSERT_TRUE(blocks->_table->InsertBlock(blocks, 0, {many.data(), 2000}));
	ASSERT_EQ(ints->_table->CopyFrom(ints, blocks), nullptr);
	EXPECT_EQ(Values<Int32>(ints), many);
	EXPECT_TRUE(ints->_table->IsEqual(ints, blocks, 0));
	// Equal elements give equal hashes across the two kinds, so the hash must not depend on how
	// the elements are divided into blocks.
	EXPECT_EQ(ints->_table->GetHashCode(ints), blocks->_table->GetHashCode(blocks));

	const Result<ArrayInstance*> clone = ints->_table->Clone(ints, true);
	ASSERT_NE(clone._value, nullptr);
	EXPECT_TRUE(clone._value->_table->IsEqual(clone._value, ints, 0));
	for (ArrayInstance* each : {ints, counted, blocks, clone._value})
		ReleaseArrayRef(each);
}

TEST_F(BaseArrayTest, EqualityNeedsMatchingTypesAndEqualElements)
{
	ArrayInstance* ints = Made(NewBaseArray(_int32, nullptr, 0));
	ArrayInstance* floats = Made(NewBaseArray(_float32, nullptr, 0));
	EXPECT_TRUE(ints->_table->IsEqual(ints, nullptr, 0));
	EXPECT_FALSE(ints->_table->IsEqual(ints, floats, 0)) << "the types count also when both are empty";
	// Int32 0 and Float32 0.0f are the same four zero bytes, so comparing bytes alone would call
	// these arrays equal.
	AppendValue<Int32>(ints, 0);
	AppendValue<Float32>(floats, 0.0f);
	EXPECT_FALSE(ints->_table->IsEqual(ints, nullptr, 0));
	EXPECT_FALSE(ints->_table->IsEqual(ints, floats, 0));
	ArrayInstance* empty = Made(NewBaseArray(_int32, nullptr, 0));
	EXPECT_EQ(empty->_table->GetHashCode(empty), 0u);
	ReleaseArrayRef(empty);
	ReleaseArrayRef(ints);
	ReleaseArrayRef(floats);
}

} // namespace
} // namespace tarvo::testing
