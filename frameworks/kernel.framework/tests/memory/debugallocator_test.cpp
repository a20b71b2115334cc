// The debug allocator's blocks: layout, checks, sizes, resizing and the
// requests it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "memory/debugtestsupport.h"
#include "tarvo/configuration.h"

namespace tarvo::test
{
namespace
{

// Checks the debug allocator block by block, reading the raw words around the data and asking the
// recording slot allocator beneath it what arrived there. Damage tests flip bytes, compare the
// printed stops and repair the block before its final free. The resize and refusal tests check
// which block remains valid afterwards. Two tests set global switches that the fixture's TearDown
// puts back, so later tests start from the defaults. The remaining tests cover type names,
// configuration keys and an allocator that could not be registered.
constexpr Int INT_MAX_VALUE = std::numeric_limits<Int>::max();

// The header is 64 bytes, eight words, so words[8] is the start of the data and a block offset
// divided by 8 gives the word index.
const UInt* WordsOf(const void* data)
{
	return reinterpret_cast<const UInt*>(static_cast<const char*>(data) - 64);
}

struct LayoutCase
{
	Int n;
	// Offset of the end marker from the block start.
	Int end;
};

TEST_F(DebugAllocatorTest, BlockLayout)
{
	// The end marker sits at 64 plus the size rounded up to 8: 25 bytes become 32, which gives 96.
	const LayoutCase cases[] = {{0, 64}, {1, 72}, {24, 88}, {25, 96}, {1000, 1064}};
	for (const SourceLocation* location : {&PLAIN_LOCATION, &TYPED_LOCATION})
		for (const LayoutCase& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << "n = " << c.n << ", type text " << (location->_typeText ? location->_typeText : "none"));
			std::string output;
			char* data = nullptr;
			output = Capture([&] { data = static_cast<char*>(allocator.Alloc(c.n, false, location)); });
			ASSERT_NE(data, nullptr);
			// The 8 bytes on top are the end marker itself, so 25 bytes of data cost a request of
			// 104.
			EXPECT_EQ(inner.lastRequest, c.end + 8);
			const UInt* words = WordsOf(data);
			const UInt type = reinterpret_cast<UInt>(location->_typeText);
			// The address of the type text is mixed into the marker; without a type text the word
			// is the bare constant.
			EXPECT_EQ(words[0], type ^ 0xdeadbeefdeadbeefull);
			EXPECT_EQ(words[1], UInt(c.n));
			EXPECT_EQ(words[2], location->_lineAndFlags);
			EXPECT_EQ(words[3], reinterpret_cast<UInt>(location->_file));
			EXPECT_EQ(words[6], 0u);
			EXPECT_EQ(words[7], 0u);
			for (Int i = 0; i < c.n; ++i)
				ASSERT_EQ(UInt8(data[i]), 0x6d) << i;
			// For 25 bytes this covers block offsets 89 to 95. Sizes that are multiples of 8 have
			// no padding and skip the loop.
			for (Int i = 64 + c.n; i < c.end; ++i)
				ASSERT_EQ(UInt8(data[i - 64]), 0xBB) << i;
			const UInt end = words[c.end / 8];
			EXPECT_EQ(end, type ^ 0xbeefdeadbeefdeadull);
			// The type address cancels out, so the two markers can be checked against each other
			// without knowing the type.
			EXPECT_EQ(words[0] ^ end, 0x6042604260426042ull);
			output += Capture([&] { allocator.Free(data); });
			EXPECT_TRUE(inner.freedFilled);
			EXPECT_EQ(output, "");
		}
}

TEST_F(DebugAllocatorTest, ClearedBlocksHoldZerosAndStillThePadding)
{
	auto* data = static_cast<char*>(allocator.Alloc(25, true, &PLAIN_LOCATION));
	ASSERT_NE(data, nullptr);
	for (Int i = 0; i < 25; ++i)
		ASSERT_EQ(data[i], 0) << i;
	// Clearing covers the 25 requested bytes only; the seven up to the next multiple of 8 keep the
	// fill that reveals an overrun.
	for (Int i = 25; i < 32; ++i)
		ASSERT_EQ(UInt8(data[i]), 0xBB) << i;
	EXPECT_TRUE(allocator.CheckBlock(data));
	allocator.Free(data);
}

struct DamageCase
{
	const char* name;
	const SourceLocation* location;
	// Byte changed, from the data address.
	Int offset;
	std::vector<std::string> stops;
};

TEST_F(DebugAllocatorTest, DamageIsReportedAndTheBlockKept)
{
	const char* START = "Memory Block Start Corrupt";
	const char* END = "Memory Corrupt: Block End Marker";
	// Offsets count from the data, so -64 is the start marker, 1 the first padding byte of a
	// one-byte block and 8 its end marker. Typed blocks expect both stops for either marker, since
	// the XOR of the pair shows damage but not on which side.
	const DamageCase cases[] = {
		{"start marker", &PLAIN_LOCATION, -64, {START}},
		{"end marker", &PLAIN_LOCATION, 72 - 64, {END}},
		{"one byte past the data", &PLAIN_LOCATION, 1, {"Memory Corrupt: Block End Padding"}},
		{"start marker of a typed block", &TYPED_LOCATION, -60, {START, END}},
		{"end marker of a typed block", &TYPED_LOCATION, 72 - 64 + 3, {START, END}},
	};
	for (const DamageCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto* data = static_cast<char*>(allocator.Alloc(1, false, c.location));
		ASSERT_NE(data, nullptr);
		// Flipping one bit always changes the byte, and the same flip further down restores it
		// exactly.
		data[c.offset] ^= 0x10;
		const Int freesBefore = inner.frees;
		ExpectStops(Capture([&] { allocator.Free(data); }), c.stops, "debugallocator.cpp");
		EXPECT_EQ(inner.frees, freesBefore) << "a damaged block is never handed on";
		Bool intact = true;
		ExpectStops(Capture([&] { intact = allocator.CheckBlock(data); }), c.stops, "debugallocator.cpp");
		EXPECT_FALSE(intact);
		// Repaired, it goes as any other.
		data[c.offset] ^= 0x10;
		EXPECT_EQ(Capture([&] { allocator.Free(data); }), "");
		EXPECT_EQ(inner.frees, freesBefore + 1);
	}
}

TEST_F(DebugAllocatorTest, ADamagedSizeIsReportedWithoutReadingBeyondTheBlock)
{
	auto* data = static_cast<char*>(allocator.Alloc(10, false, &PLAIN_LOCATION));
	ASSERT_NE(data, nullptr);
	auto* words = const_cast<UInt*>(WordsOf(data));
	// Trusting this size would put the end marker a tebibyte away, so it has to be rejected before
	// anything there is read.
	words[1] = UInt(1) << 40;
	ExpectStops(Capture([&] { allocator.Free(data); }), {"Memory Corrupt: Block End Marker"}, "debugallocator.cpp");
	// The true size must be back before the last free, because the recording allocator walks that
	// many bytes of data.
	words[1] = 10;
	allocator.Free(data);
}

TEST_F(DebugAllocatorTest, TheBlockSizeIsTheRequestedOne)
{
	void* data = allocator.Alloc(100, false, &PLAIN_LOCATION);
	EXPECT_EQ(allocator.GetBlockSize(data), 100);
	EXPECT_EQ(allocator.GetBlockSize(nullptr), 0);
	allocator.Free(data);
}

struct ResizeCase
{
	Int old;
	Int size;
	Bool kept;
};

TEST_F(DebugAllocatorTest, ReallocKeepsABlockThatStillFitsWell)
{
	// A shrink stays in place down to half the old size: 300 to 150 is kept, 300 to 149 moves. The
	// 256-byte block stays even at 10 bytes, and any growth moves, even from 100 to 101.
	const ResizeCase cases[] = {
		{100, 50, true},
		{100, 100, true},
		{100, 101, false},
		{256, 10, true},
		{300, 150, true},
		{300, 149, false},
		{1000, 500, true},
		{1000, 499, false},
	};
	for (const ResizeCase& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c.old << " to " << c.size);
		auto* data = static_cast<char*>(allocator.Alloc(c.old, false, &PLAIN_LOCATION));
		for (Int i = 0; i < c.old; ++i)
			data[i] = char(i * 7);
		// The new location differs from the first one on purpose, since a block that stays must
		// not take over anything from the request.
		auto* resized = static_cast<char*>(allocator.Realloc(data, c.size, &TYPED_LOCATION));
		ASSERT_NE(resized, nullptr);
		EXPECT_EQ(resized == data, c.kept);
		EXPECT_EQ(allocator.GetBlockSize(resized), c.kept ? c.old : c.size) << "a kept block keeps its header";
		for (Int i = 0; i < (c.old < c.size ? c.old : c.size); ++i)
			ASSERT_EQ(resized[i], char(i * 7)) << i;
		EXPECT_EQ(Capture([&] { allocator.Free(resized); }), "");
	}
	// Resizing null acts as a plain allocation.
	void* fresh = allocator.Realloc(nullptr, 30, &PLAIN_LOCATION);
	EXPECT_EQ(allocator.GetBlockSize(fresh), 30);
	allocator.Free(fresh);
}

TEST(DebugTypeNames, TheTextInTheTypeTag)
{
	const std::string longName(2000, 'x');
	const std::string longTagged = "[T = " + longName + "]";
	// The name lies between "[T = " and the closing bracket, and text around the tag is dropped.
	// Without a tag the whole text counts, without a closing bracket the rest does, and names are
	// cut at 1023 characters.
	const struct
	{
		const char* text;
		std::string name;
	} cases[] = {
		{nullptr, ""},
		{"[T = tarvo.Foo]", "tarvo.Foo"},
		{"new [T = tarvo::Bar<Int>] here", "tarvo::Bar<Int>"},
		{"tarvo::Plain", "tarvo::Plain"},
		{"[T = open", "open"},
		{"[T =", ""},
		{longName.c_str(), std::string(1023, 'x')},
		{longTagged.c_str(), std::string(1023, 'x')},
	};
	for (const auto& c : cases)
	{
		const TextSpan name = TypeNameOf(c.text);
		EXPECT_EQ(std::string(name.text, size_t(name.length)), c.name) << (c.text ? c.text : "null");
	}
}

TEST_F(DebugAllocatorTest, RequestsAtOrAboveTheFailureSizeGiveNullQuietly)
{
	g_makeAllocationsFail = 1000;
	void* small = nullptr;
	// Starting from a non-null pointer proves that the null seen later came from the call.
	void* large = this;
	void* resized = this;
	const std::string output = Capture([&] {
		small = allocator.Alloc(999, false, &PLAIN_LOCATION);
		large = allocator.Alloc(1000, false, &PLAIN_LOCATION);
		// A refused resize must leave the old block alone, so small is still used and freed below.
		resized = allocator.Realloc(small, 1000, &PLAIN_LOCATION);
	});
	EXPECT_EQ(output, "");
	ASSERT_NE(small, nullptr);
	EXPECT_EQ(large, nullptr);
	EXPECT_EQ(resized, nullptr);
	EXPECT_EQ(allocator.GetBlockSize(small), 999) << "the old block stays valid";
	EXPECT_TRUE(allocator.CheckBlock(small));
	allocator.Free(small);
}

TEST_F(DebugAllocatorTest, SizesWhoseBlockDoesNotFitGiveNull)
{
	// A block needs 72 bytes for header and end marker and up to 7 for rounding, 79 in all. At the
	// maximum minus 78 the rounded total is exactly one past the largest Int. Backtraces take
	// another 128 bytes.
	EXPECT_NE(DebugBlock::BlockSize(INT_MAX_VALUE - 79, false), 0);
	EXPECT_EQ(DebugBlock::BlockSize(INT_MAX_VALUE - 78, false), 0);
	EXPECT_NE(DebugBlock::BlockSize(INT_MAX_VALUE - 79 - 128, true), 0);
	EXPECT_EQ(DebugBlock::BlockSize(INT_MAX_VALUE - 78 - 128, true), 0);
	EXPECT_EQ(DebugBlock::BlockSize(-1, false), 0);

	void* block = allocator.Alloc(16, false, &PLAIN_LOCATION);
	// The maximum minus 79 still passes the size computation without backtraces, so there the null
	// has to come from the allocator beneath.
	for (const Bool backtrace : {false, true})
		for (const Int size : {INT_MAX_VALUE, INT_MAX_VALUE - 78, INT_MAX_VALUE - 79, Int(-1)})
		{
			SCOPED_TRACE(::testing::Message() << size << (backtrace ? " with backtraces" : ""));
			g_memoryBacktrace = backtrace;
			void* made = this;
			void* resized = this;
			const std::string output = Capture([&] {
				made = allocator.Alloc(size, false, &PLAIN_LOCATION);
				resized = allocator.Realloc(block, size, &PLAIN_LOCATION);
			});
			EXPECT_EQ(made, nullptr);
			EXPECT_EQ(resized, nullptr);
			EXPECT_EQ(output, "");
		}
	// The same block went through all eight refused resizes and must be unchanged.
	EXPECT_EQ(allocator.GetBlockSize(block), 16);
	allocator.Free(block);
}

TEST(DebugAllocatorKeys, TheFourKeysAreDeclared)
{
	struct Key
	{
		const char* name;
		void* variable;
		CONFIGTYPE type;
		Int minimum;
		Int maximum;
		const char* help;
	};
	const Key keys[] = {
		{"g_memoryBacktrace", &g_memoryBacktrace, CONFIGTYPE::BOOL, 0, 0,
			"debug tool: will record a backtrace with every memory allocation (slow)"},
		{"g_displayShortLeakList", &g_displayShortLeakList, CONFIGTYPE::BOOL, 0, 0,
			"leaks from the same location will be grouped together"},
		{"g_makeAllocationsFail", &g_makeAllocationsFail, CONFIGTYPE::INT, 0, INT_MAX_VALUE,
			"debug tool to force allocations to fail; only works with alloc=debug\nany allocation bigger or equal than this will fail\na value of 0 "
			"disables it"},
		{"g_writeLeakGraph", &g_writeLeakGraph, CONFIGTYPE::BOOL, 0, 0,
			"debug tool: will create a gml file containing a graph with potential circular references"},
	};
	for (const Key& key : keys)
	{
		SCOPED_TRACE(key.name);
		const ConfigurationVariableEntry* entry = nullptr;
		for (Int i = 0; i < configurationTable.GetCount(); ++i)
			if (strcmp(configurationTable.GetEntry(i)._name, key.name) == 0)
				entry = &configurationTable.GetEntry(i);
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->_variable, key.variable);
		EXPECT_EQ(entry->_type, key.type);
		EXPECT_STREQ(entry->_help, key.help);
		// The bounds are compared for the INT key only; the zeros in the BOOL rows are never
		// looked at.
		if (key.type == CONFIGTYPE::INT)
		{
			EXPECT_EQ(entry->_minimum, key.minimum);
			EXPECT_EQ(entry->_maximumOrDefault, key.maximum);
		}
	}
	EXPECT_FALSE(g_memoryBacktrace);
	EXPECT_TRUE(g_displayShortLeakList);
	EXPECT_EQ(g_makeAllocationsFail, 0);
	EXPECT_FALSE(g_writeLeakGraph);
}

TEST(DebugAllocatorList, ARegistrationThatCannotGrowTheListIsAStop)
{
	StartMemoryWithoutTick();
	RecordingInner inner;
	FaultHeap heap;
	// Armed only after memory and the slot allocator are up, so the refusal falls into the
	// construction of the debug allocator.
	FaultHeap::FailNext(1);
	std::string output;
	{
		// The inner scope also destroys the allocator, which must work although it never got into
		// the list.
		std::unique_ptr<DebugAllocator> allocator;
		output = Capture([&] { allocator = std::make_unique<DebugAllocator>(&inner, true, true); });
		// Left out of the list, it still serves.
		void* block = allocator->Alloc(10, false, &PLAIN_LOCATION);
		ASSERT_NE(block, nullptr);
		allocator->Free(block);
	}
	ExpectStops(output, {"Stop: This cannot happen at program start"}, "debugallocatorlist.cpp");
}

} // namespace
} // namespace tarvo::test
