// The adapter over an array object: each slot reaches the object's own
// operation, for base arrays and block arrays alike.
#include "datatypedoubles.h"
#include "factories/arrayfixture.h"
#include "implementation/factories/arrayfactory_impl.h"

namespace tarvo::testing
{
namespace
{

// Checks that the ArrayAdapter made from an ArrayInstance hands its calls on to that array. The
// first test runs the same operations through the adapter on one array and straight through the
// array's own table on a twin, so differing answers or elements show a slot that reaches the wrong
// operation. The second test lets adapters over different kinds of array compare with and copy
// from each other. The adapters do not give up the arrays behind them: each test releases its
// arrays itself at the end.
class ArrayObjectAdapterTest : public ArrayFixture
{
protected:
	// The array objects of both kinds over Int32, one reference each.
	static std::vector<ArrayInstance*> BothKinds(const DataType* type)
	{
		return {Made(NewBaseArray(type, nullptr, 0)), Block(3, type)};
	}

	static void AppendThrough(const ArrayAdapter& adapter, Int32 value)
	{
		// Append returns the place of the new element and leaves it to the caller to write the
		// value. A failed assertion leaves only this helper, not the test that called it.
		void* slot = adapter._table->Append(&adapter);
		ASSERT_NE(slot, nullptr);
		*static_cast<Int32*>(slot) = value;
	}
};

// The same calls through the adapter on one array and straight on a twin give
// the same answers and leave the same elements.
TEST_F(ArrayObjectAdapterTest, EverySlotIsTheObjectsOwn)
{
	// Index 0 is the base array and index 1 the block array. The two calls give twins of the same
	// kinds with storage of their own.
	const std::vector<ArrayInstance*> viaAdapter = BothKinds(_int32);
	const std::vector<ArrayInstance*> direct = BothKinds(_int32);
	for (size_t kind = 0; kind < viaAdapter.size(); ++kind)
	{
		ArrayInstance* a = viaAdapter[kind];
		ArrayInstance* b = direct[kind];
		const ArrayInterface& own = *b->_table;
		const ArrayAdapter adapter = MakeArrayAdapter(a);
		const ArrayAdapterTable& slots = *adapter._table;
		SCOPED_TRACE(own.GetImplementationKind(b));
		const Int32 more[] = {7, 8, 9};
		// Runs after each group of changes; the step number tells which group made the twins
		// differ.
		auto expectTwins = [&](int step) {
			EXPECT_EQ(Values<Int32>(a), Values<Int32>(b)) << "step " << step;
			EXPECT_EQ(slots.GetCount(&adapter), own.GetCount(b)) << "step " << step;
		};
		AppendThrough(adapter, 1);
		AppendValue<Int32>(b, 1);
		// The names do not line up: the adapter's InsertBlock is the array's InsertCopy, and its
		// InsertBlockMove is the array's InsertBlock. Starting from {1}, putting {7, 8} at 0, then
		// 9 at 3, then 5 at 1 gives {7, 5, 8, 1, 9}.
		EXPECT_EQ(slots.InsertBlock(&adapter, 0, {more, 2}), own.InsertCopy(b, 0, {more, 2}));
		EXPECT_EQ(slots.InsertBlockMove(&adapter, 3, {more + 2, 1}), own.InsertBlock(b, 3, {more + 2, 1}));
		*static_cast<Int32*>(slots.Insert(&adapter, 1)) = 5;
		*static_cast<Int32*>(own.Insert(b, 1)) = 5;
		expectTwins(1);
		EXPECT_EQ(Values<Int32>(a), (std::vector<Int32>{7, 5, 8, 1, 9}));
		EXPECT_EQ(*static_cast<Int32*>(slots.GetElement(&adapter, 2)), 8);
		EXPECT_EQ(slots.Erase(&adapter, 1, 1), own.Erase(b, 1, 1));
		// The outcome depends on the kind: a block array moves its last element into the gap,
		// while a base array answers false and stays as it is. Comparing with the twin covers
		// both.
		EXPECT_EQ(slots.SwapErase(&adapter, 0, 1), own.SwapErase(b, 0, 1));
		// This range and the next one reach past the end, so the twins must also agree on input
		// that does not fit.
		EXPECT_EQ(slots.SwapErase(&adapter, 2, 5), own.SwapErase(b, 2, 5));
		EXPECT_EQ(slots.Erase(&adapter, 2, 7), own.Erase(b, 2, 7));
		expectTwins(2);

		ArrayBlock block{};
		ArrayBlock ownBlock{};
		// Blocks are compared by address, so the array's own call goes to a here and not to the
		// twin, whose elements lie elsewhere.
		slots.GetBlock(&adapter, 1, block);
		static_cast<void>(own.GetBlock(a, 1, ownBlock)); // the block is compared, not its first index
		EXPECT_EQ(block._data, ownBlock._data);
		EXPECT_EQ(block._count, ownBlock._count);
		StridedArrayBlock strided{};
		StridedArrayBlock ownStrided{};
		EXPECT_EQ(slots.GetStridedBlock(&adapter, 1, strided), own.GetStridedBlock(a, 1, ownStrided));
		EXPECT_EQ(strided._data, ownStrided._data);
		EXPECT_EQ(strided._stride, 4);
		EXPECT_EQ(slots.GetElementType(&adapter), _int32);
		EXPECT_EQ(slots.GetFlags(&adapter), own.GetImplementationKind(a));
		EXPECT_EQ(slots.GetMemoryUsage(&adapter), own.GetMemoryUsage(a));
		EXPECT_EQ(slots.GetHashCode(&adapter), own.GetHashCode(b));
		String* text = nullptr;
		EXPECT_EQ(Take(slots.ToString(text, &adapter, nullptr)), Text(b));

		EXPECT_EQ(slots.EnsureCapacity(&adapter, 100, RESIZEFLAGS::NONE), own.SetCapacityHint(b, 100, RESIZEFLAGS::NONE));
		EXPECT_EQ(slots.Resize(&adapter, 6, RESIZEFLAGS::NONE), own.Resize(b, 6, RESIZEFLAGS::NONE));
		EXPECT_EQ(slots.Resize(&adapter, -1, RESIZEFLAGS::NONE), own.Resize(b, -1, RESIZEFLAGS::NONE));
		expectTwins(3);
		EXPECT_EQ(slots.Flush(&adapter), a);
		EXPECT_EQ(slots.GetCount(&adapter), 0);
		// Gives Reset something to remove, since the count is already 0 after Flush.
		AppendThrough(adapter, 3);
		slots.Reset(&adapter);
		EXPECT_EQ(slots.GetCount(&adapter), 0);
		ReleaseArrayRef(a);
		ReleaseArrayRef(b);
	}
}

TEST_F(ArrayObjectAdapterTest, CopiesAndComparisonsReachOtherArraysOfAnyKind)
{
	std::vector<ArrayInstance*> arrays = BothKinds(_int32);
	const ArrayAdapter base = MakeArrayAdapter(arrays[0]);
	const ArrayAdapter block = MakeArrayAdapter(arrays[1]);
	for (Int32 value : {4, 5, 6})
		AppendThrough(base, value);
	EXPECT_FALSE(block._table->IsEqual(&block, &base, 0));
	// CopyFrom answers with an error, so null means that the copy succeeded.
	EXPECT_EQ(block._table->CopyFrom(&block, &base), nullptr);
	EXPECT_EQ(Values<Int32>(arrays[1]), (std::vector<Int32>{4, 5, 6}));
	EXPECT_TRUE(block._table->IsEqual(&block, &base, 0));
	EXPECT_TRUE(base._table->IsEqual(&base, &block, 0));
	EXPECT_FALSE(base._table->IsEqual(&base, nullptr, 0)) << "null equals only an empty array";

	// A plain adapter's elements compare by this array's element type; they
	// cannot be copied from, having no operations of their own.
	datatypetest::DeclarationBinder unsigned32Type(uint32DataType, const_cast<DataType*>(Type("tarvo.UInt32")));
	AdapterArray<UInt32> plain;
	const ArrayAdapter plainAdapter = MakeArrayAdapter(plain);
	ArrayInstance* unsigned32 = Made(NewBaseArray(Type("tarvo.UInt32"), nullptr, 0));
	const ArrayAdapter object = MakeArrayAdapter(unsigned32);
	for (UInt32 value : {4u, 5u})
	{
		*static_cast<UInt32*>(plainAdapter._table->Append(&plainAdapter)) = value;
		*static_cast<UInt32*>(object._table->Append(&object)) = value;
	}
	EXPECT_TRUE(object._table->IsEqual(&object, &plainAdapter, 0));
	*static_cast<UInt32*>(plainAdapter._table->GetElement(&plainAdapter, 1)) = 6;
	EXPECT_FALSE(object._table->IsEqual(&object, &plainAdapter, 0));
	EXPECT_FALSE(base._table->IsEqual(&base, &plainAdapter, 0)) << "another element type";
	EXPECT_NE(object._table->CopyFrom(&object, &plainAdapter), nullptr);
	EXPECT_EQ(object._table->GetCount(&object), 2) << "a refused copy changes nothing";
	EXPECT_NE(object._table->Unsupported(), nullptr);

	// Free lets go of a heap adapter only; the array stays the caller's.
	auto* heapAdapter = static_cast<ArrayAdapter*>(systemMethodTable.Alloc(Int(sizeof(ArrayAdapter)), nullptr));
	*heapAdapter = object;
	// Taken after the heap adapter was allocated, so freeing it must lower the number by exactly
	// one, and Free with null must leave it alone.
	const Int live = _allocator.GetLiveBlockCount();
	object._table->Free(heapAdapter);
	object._table->Free(nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 1);
	EXPECT_EQ(unsigned32->_table->GetCount(unsigned32), 2);
	for (ArrayInstance* array : {arrays[0], arrays[1], unsigned32})
		ReleaseArrayRef(array);
}

} // namespace
} // namespace tarvo::testing
