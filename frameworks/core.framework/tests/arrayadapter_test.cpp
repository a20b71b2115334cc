// Array adapters over plain, fixed-buffer and 32-bit arrays.
#include <gtest/gtest.h>

#include <string>

#include "tarvo/arrayadapter.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{
namespace
{

// Runs adapter calls against a counting allocator. The arrays local to a test body are gone when
// the destructor runs, while the member _allocator is still alive, so a block that is live at that
// point was leaked.
class ArrayAdapters : public ::testing::Test
{
protected:
	~ArrayAdapters() override { EXPECT_EQ(_allocator.GetLiveBlockCount(), 0); }

	// The length comes from _count, so the elements need no terminating NUL.
	static std::string Text(const AdapterArray<Char>& a) { return std::string(a._data, size_t(a._count)); }

	// Inserts at the current count, so on a filled array it appends: "ab" followed by "c" gives
	// "abc". A failed assertion leaves only this helper, not the calling test.
	static void Fill(const ArrayAdapter& adapter, const char* text)
	{
		ASSERT_TRUE(adapter._table->InsertBlock(&adapter, adapter._table->GetCount(&adapter), {text, Int(strlen(text))}));
	}

	testkit::TestSystemMethodTable _allocator;
};

TEST_F(ArrayAdapters, TablesAreFilledOnceBeforeAnyUse)
{
	for (const GuardedArrayAdapterTable* table : {&charArrayAdapterTable, &fixedCharArrayAdapterTable, &uint32ArrayAdapterTable})
	{
		EXPECT_EQ(table->_flag.load(), 2);
		// Views the table as an array of pointers, so a slot added later is checked too. This
		// holds only while the table consists of pointers alone.
		const auto* slots = reinterpret_cast<const void* const*>(&table->_table);
		for (size_t k = 0; k < sizeof(ArrayAdapterTable) / sizeof(void*); ++k)
			EXPECT_NE(slots[k], nullptr) << k;
	}
	// The snapshot shows that a second initialisation returns false and also writes nothing.
	const ArrayAdapterTable before = charArrayAdapterTable._table;
	EXPECT_FALSE(InitArrayAdapterTables());
	EXPECT_EQ(memcmp(&before, &charArrayAdapterTable._table, sizeof(before)), 0);
	// The storage kinds have their own operations.
	EXPECT_NE(charArrayAdapterTable._table.Append, fixedCharArrayAdapterTable._table.Append);
	EXPECT_NE(charArrayAdapterTable._table.Append, uint32ArrayAdapterTable._table.Append);
}

TEST_F(ArrayAdapters, TheFirstFillerOfATableWins)
{
	// Zero-initialised means not yet filled, so the first call below gets true and moves the flag
	// to 2.
	GuardedArrayAdapterTable table{};
	EXPECT_TRUE(FillArrayAdapterTable(table, ADAPTERTABLE::UINT32_ARRAY));
	EXPECT_EQ(memcmp(&table._table, &uint32ArrayAdapterTable._table, sizeof(ArrayAdapterTable)), 0);
	// A later filler, even of another instance, leaves the table as it is.
	EXPECT_FALSE(FillArrayAdapterTable(table, ADAPTERTABLE::CHAR_ARRAY));
	EXPECT_FALSE(FillArrayAdapterTable(table, ADAPTERTABLE::UINT32_ARRAY));
	EXPECT_EQ(memcmp(&table._table, &uint32ArrayAdapterTable._table, sizeof(ArrayAdapterTable)), 0);
	EXPECT_EQ(table._flag.load(), 2);
}

TEST_F(ArrayAdapters, AppendGrowsPlainArraysBySixteens)
{
	AdapterArray<Char> bytes;
	const ArrayAdapter adapter = MakeArrayAdapter(bytes);
	std::string capacities;
	for (int i = 0; i < 17; ++i)
	{
		Char* slot = static_cast<Char*>(adapter._table->Append(&adapter));
		ASSERT_NE(slot, nullptr);
		EXPECT_EQ(*slot, 0);
		*slot = Char('a' + i);
		// Notes one digit per new capacity, in units of 16: appends 1 to 16 give '1' and the 17th,
		// which grows the buffer to 32, gives '2'.
		if (capacities.empty() || capacities.back() != char('0' + bytes._capacity / 16))
			capacities += char('0' + bytes._capacity / 16);
	}
	EXPECT_EQ(capacities, "12");
	EXPECT_EQ(Text(bytes), "abcdefghijklmnopq");
	// The usage follows the capacity of 32 bytes, not the count of 17, on top of a constant 16.
	EXPECT_EQ(adapter._table->GetMemoryUsage(&adapter), 16 + 32);
}

TEST_F(ArrayAdapters, AFixedBufferServesUntilItIsTooSmall)
{
	char buffer[100];
	FixedBufferByteArray bytes(buffer, 100);
	const ArrayAdapter adapter = MakeArrayAdapter(bytes);
	for (int i = 0; i < 100; ++i)
	{
		ASSERT_NE(adapter._table->Append(&adapter), nullptr);
		ASSERT_EQ(bytes._data, buffer) << i;
		// Writes through the buffer instead of the returned slot; the values must still be there
		// after the move to the heap.
		buffer[i] = char(i);
	}
	EXPECT_EQ(_allocator.GetAllocationCount(), 0);
	ASSERT_NE(adapter._table->Append(&adapter), nullptr);
	EXPECT_NE(bytes._data, buffer);
	// The 101st element does not fit: (100 + 1) * 3 / 2 = 151, rounded up to a multiple of 16, is
	// 160.
	EXPECT_EQ(bytes._capacity, 160);
	EXPECT_FALSE(bytes._fixedInUse);
	for (int i = 0; i < 100; ++i)
		EXPECT_EQ(bytes._data[i], char(i));
	// Shrinking to fit moves back into the free buffer.
	EXPECT_TRUE(adapter._table->Resize(&adapter, 10, RESIZEFLAGS::FIT_TO_SIZE));
	// Ten elements fit the 100-byte buffer again, and the heap block must be freed once they have
	// moved back.
	EXPECT_EQ(bytes._data, buffer);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), 0);
	adapter._table->Reset(&adapter);
	EXPECT_FALSE(bytes._fixedInUse);
	EXPECT_EQ(bytes._capacity, 0);
}

TEST_F(ArrayAdapters, EditingOperations)
{
	AdapterArray<Char> bytes;
	const ArrayAdapter adapter = MakeArrayAdapter(bytes);
	Fill(adapter, "abcd");
	// SwapErase fills the gap from the end instead of shifting the tail, so the order changes: 'd'
	// takes the place of 'b'.
	EXPECT_TRUE(adapter._table->SwapErase(&adapter, 1, 1));
	EXPECT_EQ(Text(bytes), "adc");
	// The cases differ in what lies behind the gap: "ef" fills a gap of two, nothing is left to
	// move when the last two go, only two elements are there to fill a gap of three, and an empty
	// range changes nothing.
	const struct
	{
		const char* start;
		Int index;
		Int count;
		const char* expected;
	} swaps[] = {{"abcdef", 0, 2, "efcd"}, {"abcdef", 4, 2, "abcd"}, {"abcdef", 1, 3, "aef"}, {"abc", 0, 0, "abc"}};
	for (const auto& c : swaps)
	{
		// Empties the array first, because Fill appends to what is there.
		adapter._table->Flush(&adapter);
		Fill(adapter, c.start);
		EXPECT_TRUE(adapter._table->SwapErase(&adapter, c.index, c.count));
		EXPECT_EQ(Text(bytes), c.expected) << c.start << " " << c.index;
	}
	adapter._table->Flush(&adapter);
	Fill(adapter, "abcd");
	EXPECT_TRUE(adapter._table->Erase(&adapter, 1, 2));
	EXPECT_EQ(Text(bytes), "ad");
	Char* inserted = static_cast<Char*>(adapter._table->Insert(&adapter, 1));
	ASSERT_NE(inserted, nullptr);
	*inserted = 'x';
	EXPECT_EQ(Text(bytes), "axd");
	// The block may come from the array itself.
	EXPECT_TRUE(adapter._table->InsertBlockMove(&adapter, 0, {bytes._data + 1, 2}));
	// The source was "xd" inside "axd". Opening the gap at 0 shifts those bytes, so the insertion
	// has to follow them to their new place.
	EXPECT_EQ(Text(bytes), "xdaxd");
	EXPECT_EQ(*static_cast<Char*>(adapter._table->GetElement(&adapter, 2)), 'a');
	// A block of the array itself that the new gap splits keeps its order.
	adapter._table->Flush(&adapter);
	Fill(adapter, "abcdef");
	// The block is "bcd" at 1 to 3. A gap of three at index 2 leaves 'b' at 1 but moves "cd" to 5
	// and 6, so the block has to be taken in two pieces.
	EXPECT_TRUE(adapter._table->InsertBlock(&adapter, 2, {bytes._data + 1, 3}));
	EXPECT_EQ(Text(bytes), "abbcdcdef");
}

TEST_F(ArrayAdapters, BadIndexesFailWithNothingChanged)
{
	AdapterArray<Char> bytes;
	const ArrayAdapter adapter = MakeArrayAdapter(bytes);
	Fill(adapter, "abc");
	// With three elements, index 3 is the last valid insert position and 4 is past it.
	EXPECT_EQ(adapter._table->Insert(&adapter, 4), nullptr);
	EXPECT_FALSE(adapter._table->InsertBlock(&adapter, 4, {"x", 1}));
	EXPECT_FALSE(adapter._table->InsertBlock(&adapter, -1, {"x", 1}));
	// An empty range is still refused when it starts past the end; the same range at index 3 is
	// accepted below.
	EXPECT_FALSE(adapter._table->Erase(&adapter, 4, 0));
	EXPECT_FALSE(adapter._table->Erase(&adapter, 2, 2));
	EXPECT_FALSE(adapter._table->SwapErase(&adapter, 1, 3));
	EXPECT_EQ(Text(bytes), "abc");
	EXPECT_TRUE(adapter._table->Erase(&adapter, 3, 0));
	_allocator.FailNextAllocations(1);
	// 3 + 16 = 19 elements exceed the present buffer, so the insertion has to allocate, and that
	// allocation fails.
	EXPECT_FALSE(adapter._table->InsertBlock(&adapter, 0, {"0123456789abcdef", 16}));
	EXPECT_EQ(Text(bytes), "abc");
}

TEST_F(ArrayAdapters, EqualityAndHash)
{
	AdapterArray<Char> a;
	AdapterArray<Char> b;
	AdapterArray<UInt32> wide;
	char buffer[8];
	FixedBufferByteArray fixed(buffer, 8);
	const ArrayAdapter aa = MakeArrayAdapter(a);
	const ArrayAdapter ba = MakeArrayAdapter(b);
	const ArrayAdapter wa = MakeArrayAdapter(wide);
	const ArrayAdapter fa = MakeArrayAdapter(fixed);
	EXPECT_EQ(aa._table->GetHashCode(&aa), 0u);
	// A null adapter counts as an empty array: equal here, unequal once the array has elements.
	EXPECT_TRUE(aa._table->IsEqual(&aa, nullptr, 0));
	Fill(aa, "ab");
	Fill(ba, "ab");
	const UInt32 values[] = {'a', 'b'};
	ASSERT_TRUE(wa._table->InsertBlock(&wa, 0, {values, 2}));
	for (Int32 mode : {0, 1, 2, 3, 4})
	{
		EXPECT_TRUE(aa._table->IsEqual(&aa, &ba, mode));
		// The values are the same, but arrays of different element types are unequal in each of
		// the tried modes.
		EXPECT_FALSE(aa._table->IsEqual(&aa, &wa, mode));
	}
	EXPECT_FALSE(aa._table->IsEqual(&aa, nullptr, 0));
	EXPECT_EQ(aa._table->GetHashCode(&aa), 3293u);
	// The hash depends on the element values, not on their width: 8-bit and 32-bit 'a', 'b' give
	// the same number.
	EXPECT_EQ(wa._table->GetHashCode(&wa), 3293u);
	Fill(aa, "c");
	EXPECT_EQ(aa._table->GetHashCode(&aa), 102184u);
	EXPECT_FALSE(aa._table->IsEqual(&aa, &ba, 0));
	EXPECT_EQ(aa._table->GetFlags(&aa), 0x20000000u);
	EXPECT_EQ(wa._table->GetMemoryUsage(&wa), 16 + 16 * 4);
	// The attached buffer of 8 adds nothing while the array is still empty.
	EXPECT_EQ(fa._table->GetMemoryUsage(&fa), 16);
}

TEST_F(ArrayAdapters, UnsupportedAlwaysFails)
{
	EXPECT_NE(charArrayAdapterTable._table.Unsupported(), nullptr);
	EXPECT_NE(uint32ArrayAdapterTable._table.Unsupported(), nullptr);
}

// A failed copy keeps the destination's elements.
TEST_F(ArrayAdapters, CopyFromKeepsTheDestinationWhenOutOfMemory)
{
	AdapterArray<Char> destination;
	AdapterArray<Char> source;
	const ArrayAdapter da = MakeArrayAdapter(destination);
	const ArrayAdapter sa = MakeArrayAdapter(source);
	Fill(da, "keep");
	Fill(sa, "a source longer than sixteen bytes");
	_allocator.FailNextAllocations(1);
	EXPECT_NE(da._table->CopyFrom(&da, &sa), nullptr);
	EXPECT_EQ(Text(destination), "keep");
	// CopyFrom returns an error marker, so null means success.
	EXPECT_EQ(da._table->CopyFrom(&da, &sa), nullptr);
	EXPECT_EQ(Text(destination), "a source longer than sixteen bytes");
	// The copy takes exactly the 34 elements of the source, with no rounding to 16.
	EXPECT_EQ(destination._capacity, 34);
	EXPECT_EQ(da._table->CopyFrom(&da, &da), nullptr);
	sa._table->Reset(&sa);
	// An empty source also gives up the destination's buffer, as the capacity of 0 below shows.
	EXPECT_EQ(da._table->CopyFrom(&da, &sa), nullptr);
	EXPECT_EQ(destination._count, 0);
	EXPECT_EQ(destination._capacity, 0);
}

TEST_F(ArrayAdapters, ResizeAndCapacity)
{
	AdapterArray<UInt32> values;
	const ArrayAdapter adapter = MakeArrayAdapter(values);
	EXPECT_TRUE(adapter._table->Resize(&adapter, 5, RESIZEFLAGS::NONE));
	EXPECT_EQ(values._count, 5);
	EXPECT_EQ(values._data[4], 0u);
	EXPECT_TRUE(adapter._table->EnsureCapacity(&adapter, 100, RESIZEFLAGS::NO_RESERVE));
	// NO_RESERVE asks for the exact size; without it the capacity would be rounded up.
	EXPECT_EQ(values._capacity, 100);
	EXPECT_TRUE(adapter._table->Resize(&adapter, 2, RESIZEFLAGS::FIT_TO_SIZE));
	EXPECT_EQ(values._capacity, 2);
	EXPECT_FALSE(adapter._table->Resize(&adapter, -1, RESIZEFLAGS::NONE));
	StridedArrayBlock block{};
	// The request names index 1 but gets the whole array as one block: count 2, with a stride of
	// 4, the size of a UInt32.
	EXPECT_EQ(adapter._table->GetStridedBlock(&adapter, 1, block), 0);
	EXPECT_EQ(block._count, 2);
	EXPECT_EQ(block._stride, 4);
	// Flush drops the elements but keeps the buffer, unlike Reset, which leaves a capacity of 0.
	EXPECT_EQ(adapter._table->Flush(&adapter), &values);
	EXPECT_EQ(values._count, 0);
	EXPECT_EQ(values._capacity, 2);
}

} // namespace
} // namespace tarvo::testing
