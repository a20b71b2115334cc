/*
 * Exercises the process-wide system allocator through System(): its block header and alignment,
 * its byte counter and limit, its retries after a failed heap call and its answers to blocks it
 * did not make, then the physical memory queries. Where a failure or a certain placement is
 * needed, a test heap or a service hook is put beneath the real allocator. The counter, limit,
 * observer lists and crash flag are global, so the tests compare Used() with a value read at the
 * start rather than with absolute numbers, and the fixtures empty the observer lists they fill.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include <unistd.h>

#include "memory/memoryglobals.h"
#include "memory/memoryplatform.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"
#include "tarvo/cgroup.h"

namespace tarvo::test
{
namespace
{

SystemAllocator& System()
{
	return GetStaticSystemAllocator();
}

TEST(SystemAllocator, BlocksAre64AlignedWithTheTaggedHeader)
{
	// The 103 bytes are the 40 of the five-word header plus up to 63 of padding to reach the next
	// 64-byte boundary.
	EXPECT_EQ(GetOverhead(), 103);
	for (Int size : {Int(0), Int(1), Int(63), Int(64), Int(1000), Int(70000)})
	{
		SCOPED_TRACE(size);
		void* block = System().Alloc(size, false, nullptr);
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(reinterpret_cast<UInt>(block) % 64, 0u);
		// The header lies directly before the block. Word 0 carries a fixed tag in its upper 56
		// bits and a value below 64 in its low byte, word 1 the requested size; the other three
		// are zero for a call with a null third argument.
		const UInt* words = static_cast<const UInt*>(block) - 5;
		EXPECT_EQ(words[0] >> 8, 0x17032010320dc4u);
		EXPECT_LT(words[0] & 0xff, 64u);
		EXPECT_EQ(words[1], UInt(size));
		EXPECT_EQ(words[2], 0u);
		EXPECT_EQ(words[3], 0u);
		EXPECT_EQ(words[4], 0u);
		EXPECT_EQ(System().GetBlockSize(block), size);
		System().Free(block);
	}
}

TEST(SystemAllocator, ImpossibleSizesGiveNull)
{
	// The maximum minus 102 is the smallest size that overflows: adding the 103 bytes of overhead
	// gives one more than an Int can hold.
	for (Int size : {Int(-1), std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), std::numeric_limits<Int>::max() - 102})
	{
		SCOPED_TRACE(size);
		EXPECT_EQ(System().Alloc(size, false, nullptr), nullptr);
		EXPECT_EQ(System().Alloc(size, true, nullptr), nullptr);
	}
	void* block = System().Alloc(8, false, nullptr);
	// A refused resize returns null but leaves the old block with its owner, so its size is still
	// 8 and it must still be freed.
	EXPECT_EQ(System().Realloc(block, -5, nullptr), nullptr);
	EXPECT_EQ(System().Realloc(block, std::numeric_limits<Int>::max(), nullptr), nullptr);
	EXPECT_EQ(System().GetBlockSize(block), 8);
	System().Free(block);
}

TEST(SystemAllocator, CounterMovesByTheRequestedSizes)
{
	const UInt start = Used();
	void* block = System().Alloc(100, false, nullptr);
	EXPECT_EQ(Used(), start + 100);
	// A resize moves the counter by the difference of the requested sizes, +2900 here and -2990
	// below. Header and padding are not counted.
	block = System().Realloc(block, 3000, nullptr);
	EXPECT_EQ(Used(), start + 3000);
	block = System().Realloc(block, 10, nullptr);
	EXPECT_EQ(Used(), start + 10);
	System().Free(block);
	EXPECT_EQ(Used(), start);
}

TEST(SystemAllocator, AllocClearGivesZeroBytes)
{
	void* block = System().Alloc(5000, true, nullptr);
	ASSERT_NE(block, nullptr);
	const auto* bytes = static_cast<const unsigned char*>(block);
	for (int i = 0; i < 5000; ++i)
		ASSERT_EQ(bytes[i], 0) << i;
	System().Free(block);
}

class MemoryLimitTest : public ::testing::Test
{
protected:
	// The body runs before the members are destroyed, so the global observer list is emptied while
	// the registered observer still exists. Without the reset, later tests would run under this
	// limit.
	~MemoryLimitTest() override
	{
		memoryCounter.limit.store(0);
		memoryLimitReached.Clear();
	}
	EventLog log;
	RecordingObserver observer{log, "limit"};
};

TEST_F(MemoryLimitTest, EveryAllocationAtOrAboveTheLimitSignals)
{
	ASSERT_TRUE(AddMemoryObserver(2, &observer));
	const UInt start = Used();
	// The limit is judged with the new block included: 999 bytes stay below start + 1000, and one
	// byte more reaches it and signals.
	EXPECT_EQ(SetMemoryLimit(Int(start + 1000)), &memoryCounter);
	void* below = System().Alloc(999, false, nullptr);
	EXPECT_TRUE(log.Take().empty());
	void* reaching = System().Alloc(1, false, nullptr);
	EXPECT_EQ(log.Take(), std::vector<std::string>{"limit(1)"});
	// Usage already stands at the limit, so even a zero-byte block signals, and so does the resize
	// after it: the signal is repeated, not given once per crossing.
	void* above = System().Alloc(0, false, nullptr);
	EXPECT_EQ(log.Take(), std::vector<std::string>{"limit(1)"});
	above = System().Realloc(above, 64, nullptr);
	EXPECT_EQ(log.Take(), std::vector<std::string>{"limit(1)"});
	System().Free(reaching);
	System().Free(above);
	System().Free(below);
	// A limit of 0 means no limit, so a whole mebibyte more stays silent.
	memoryCounter.limit.store(0);
	void* unlimited = System().Alloc(1 << 20, false, nullptr);
	EXPECT_TRUE(log.Take().empty());
	System().Free(unlimited);
}

TEST(MemoryObservers, OnlyTheThreeTypesAreTaken)
{
	EventLog log;
	RecordingObserver observer{log, "x"};
	// The fixtures here use type 0 for the first failure, 1 for the repeated one and 2 for the
	// limit. Numbers on either side of that range are refused with false, as is a null observer.
	EXPECT_FALSE(AddMemoryObserver(3, &observer));
	EXPECT_FALSE(AddMemoryObserver(-1, &observer));
	EXPECT_FALSE(AddMemoryObserver(0, nullptr));
}

// A global allocator whose cache release is only recorded.
class RecordingGlobalAllocator : public SystemAllocator
{
public:
	explicit RecordingGlobalAllocator(EventLog& log) : _log(log) {}
	Bool ReleaseCaches() override
	{
		_log.Add("release");
		return true;
	}

private:
	EventLog& _log;
};

// One run of the retry protocol: how many heap calls in a row fail, the events expected in order,
// and whether a block comes out. An allocation makes at most three attempts, so two failures still
// succeed and three do not.
struct RetryCase
{
	const char* name;
	int failures;
	std::vector<std::string> events;
	bool succeeds;
};

class RetryProtocolTest : public ::testing::TestWithParam<RetryCase>
{
protected:
	// The log is declared before the recorders that keep a reference to it, so it is constructed
	// first and destroyed last.
	RetryProtocolTest() : global(log), failed(log, "failed"), failedAgain(log, "failedAgain")
	{
		saved = memoryGlobals.globalAllocator.exchange(&global);
		// The hooks below are lambdas without captures, so they reach this test's log through the
		// static pointer.
		recorder = &log;
		memoryServiceHooks.TrimAllocatorCaches = [](Int amount) { recorder->Add("trim(" + std::to_string(amount) + ")"); };
		memoryServiceHooks.TrimLargeBlockCache = [](Bool all) { recorder->Add(all ? "emptyCache" : "trimCache"); };
		AddMemoryObserver(0, &failed);
		AddMemoryObserver(1, &failedAgain);
	}
	~RetryProtocolTest() override
	{
		// The global allocator pointer and both observer lists refer to members of this fixture,
		// so they are reset before those members go.
		memoryGlobals.globalAllocator.store(saved);
		allocationFailed.Clear();
		allocationFailedAgain.Clear();
	}

	FaultHeap heap;
	EventLog log;
	RecordingGlobalAllocator global;
	RecordingObserver failed;
	RecordingObserver failedAgain;
	ThreadAllocator* saved;
	static inline EventLog* recorder = nullptr;
};

TEST_P(RetryProtocolTest, AllocFreesCachesSignalsAndRetries)
{
	const RetryCase& c = GetParam();
	for (Bool clear : {false, true})
	{
		SCOPED_TRACE(clear);
		const UInt start = Used();
		// Armed anew for both passes, as the first pass uses the failures up. With 2, the first
		// attempt fails and the caches are emptied, the second fails and failedAgain is signalled,
		// and the third succeeds.
		FaultHeap::FailNext(c.failures);
		void* block = nullptr;
		const std::string output = Capture([&] { block = System().Alloc(200, clear, nullptr); });
		EXPECT_EQ(output, "");
		EXPECT_EQ(log.Take(), c.events);
		EXPECT_EQ(block != nullptr, c.succeeds);
		EXPECT_EQ(Used(), start + (c.succeeds ? 200 : 0));
		// In the "always" case this passes null to Free.
		System().Free(block);
	}
}

TEST_P(RetryProtocolTest, ReallocKeepsTheOldBlockWhenItGivesUp)
{
	const RetryCase& c = GetParam();
	void* block = System().Alloc(16, false, nullptr);
	// Fifteen characters and the terminator fill the 16 bytes exactly, so the string comparisons
	// below cover the whole old block.
	memcpy(block, "fifteen letters", 16);
	const UInt start = Used();
	FaultHeap::FailNext(c.failures);
	void* moved = System().Realloc(block, 100000, nullptr);
	EXPECT_EQ(log.Take(), c.events);
	if (c.succeeds)
	{
		ASSERT_NE(moved, nullptr);
		EXPECT_STREQ(static_cast<const char*>(moved), "fifteen letters");
		// The old 16 bytes leave the counter as the new size enters it; when the resize gives up,
		// the counter does not move at all.
		EXPECT_EQ(Used(), start - 16 + 100000);
		block = moved;
	}
	else
	{
		EXPECT_EQ(moved, nullptr);
		EXPECT_STREQ(static_cast<const char*>(block), "fifteen letters");
		EXPECT_EQ(Used(), start);
	}
	System().Free(block);
}

INSTANTIATE_TEST_SUITE_P(Failures, RetryProtocolTest,
	::testing::Values(RetryCase{"none", 0, {}, true}, RetryCase{"once", 1, {"trim(0)", "release", "emptyCache", "failed(1)"}, true},
		RetryCase{"twice", 2, {"trim(0)", "release", "emptyCache", "failed(1)", "failedAgain(1)"}, true},
		RetryCase{"always", 3, {"trim(0)", "release", "emptyCache", "failed(1)", "failedAgain(1)"}, false}),
	[](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// A pointer 64 bytes into a larger plain buffer: its header probe reads valid memory.
class ForeignBlock
{
public:
	ForeignBlock() : _buffer(static_cast<char*>(aligned_alloc(64, 256)))
	{
		// The header probe reads the 40 bytes at offsets 24 to 63 of the buffer. They are zero, so
		// they cannot match the tag.
		memset(_buffer, 0, 256);
	}
	~ForeignBlock() { free(_buffer); }
	void* Get() { return _buffer + 64; }

private:
	char* _buffer;
};

TEST(SystemAllocator, ForeignBlocksAreReportedAndLeftAlone)
{
	ForeignBlock foreign;
	const UInt start = Used();
	const std::string freeOutput = Capture([&] { System().Free(foreign.Get()); });
	EXPECT_TRUE(IsCriticalLine(freeOutput, "Stop: Damaged block (or from a different allocator", "systemallocator.cpp")) << freeOutput;
	EXPECT_EQ(Used(), start);
	// The start values here and for moved differ from the expected results, so a call that left
	// them untouched would fail the test.
	Int size = -1;
	EXPECT_EQ(Capture([&] { size = System().GetBlockSize(foreign.Get()); }), "");
	EXPECT_EQ(size, 0);
	void* moved = reinterpret_cast<void*>(1);
	const std::string reallocOutput = Capture([&] { moved = System().Realloc(foreign.Get(), 10, nullptr); });
	EXPECT_TRUE(IsCriticalLine(reallocOutput, "Stop: Could not determine old block size and therefore cannot resize.", "systemallocator.cpp"))
		<< reallocOutput;
	EXPECT_EQ(moved, nullptr);
	EXPECT_EQ(Used(), start);
}

TEST(SystemAllocator, NothingIsFreedOrMeasuredInTheCrashHandler)
{
	void* block = System().Alloc(77, false, nullptr);
	const UInt start = Used();
	// While the flag is set, Free leaves the block alone and its size reads as 0. The block
	// therefore stays live and counted, and has to be freed again once the flag is cleared.
	g_inCrashhandler = true;
	System().Free(block);
	EXPECT_EQ(System().GetBlockSize(block), 0);
	g_inCrashhandler = false;
	EXPECT_EQ(Used(), start);
	EXPECT_EQ(System().GetBlockSize(block), 77);
	System().Free(block);
	EXPECT_EQ(Used(), start - 77);
}

TEST(SystemAllocator, ReallocOfNullAllocates)
{
	const UInt start = Used();
	void* block = System().Realloc(nullptr, 33, nullptr);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(System().GetBlockSize(block), 33);
	EXPECT_EQ(Used(), start + 33);
	System().Free(block);
}

// A C heap that places each region at a chosen distance past a 64-byte
// boundary, so realloc can move a block to another alignment offset.
struct ShiftingHeap
{
	static inline Int nextShift = 0;
	static inline std::map<void*, std::pair<void*, size_t>> regions;

	// Rounds up to a multiple of 64 for aligned_alloc and leaves room for any shift from 0 to 63.
	// For size 100 the buffer has 256 bytes, so even shift 63 leaves 129 after the region's start.
	static void* Place(size_t size)
	{
		auto* base = static_cast<char*>(aligned_alloc(64, (size + 128 + 63) / 64 * 64));
		void* region = base + 64 + nextShift;
		regions[region] = {base, size};
		return region;
	}
	static void* Malloc(size_t size) { return Place(size); }
	// Unlike a usual realloc this one moves every time, so the new region takes the shift set just
	// before the call.
	static void* Realloc(void* old, size_t size)
	{
		void* region = Place(size);
		const size_t oldSize = regions[old].second;
		memcpy(region, old, oldSize < size ? oldSize : size);
		Release(old);
		return region;
	}
	static void Release(void* region)
	{
		// The region points inside its buffer, so free needs the base address kept in the map.
		free(regions[region].first);
		regions.erase(region);
	}
};

struct ShiftCase
{
	Int mallocShift;
	Int reallocShift;
	Int from;
	Int to;
};

class ReallocMoveTest : public ::testing::TestWithParam<ShiftCase>
{
};

TEST_P(ReallocMoveTest, KeepsTheBytesAcrossAlignmentOffsets)
{
	const ShiftCase& c = GetParam();
	HookScope scope;
	// Calloc can stay the default because this test allocates without clearing.
	systemHeap = {&ShiftingHeap::Malloc, defaultSystemHeap.Calloc, &ShiftingHeap::Realloc, &ShiftingHeap::Release};
	ShiftingHeap::nextShift = c.mallocShift;
	auto* block = static_cast<unsigned char*>(System().Alloc(c.from, false, nullptr));
	ASSERT_NE(block, nullptr);
	// The pattern repeats only after 256 bytes, so bytes misplaced by less than that are noticed.
	for (Int i = 0; i < c.from; ++i)
		block[i] = static_cast<unsigned char>(i * 7 + 3);
	const Int offsetBefore = SystemBlockHeader::Of(block)->GetBackOffset();
	ShiftingHeap::nextShift = c.reallocShift;
	auto* moved = static_cast<unsigned char*>(System().Realloc(block, c.to, nullptr));
	ASSERT_NE(moved, nullptr);
	// With shifts 0 and 16, the aligned block starts 64 bytes into the old region but 48 into the
	// new one. The heap's copy leaves the data 16 bytes too far along, and the allocator has to
	// move it.
	EXPECT_NE(SystemBlockHeader::Of(moved)->GetBackOffset(), offsetBefore);
	EXPECT_EQ(reinterpret_cast<UInt>(moved) % 64, 0u);
	EXPECT_EQ(System().GetBlockSize(moved), c.to);
	const Int keep = c.from < c.to ? c.from : c.to;
	for (Int i = 0; i < keep; ++i)
		ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7 + 3)) << "byte " << i;
	System().Free(moved);
	EXPECT_TRUE(ShiftingHeap::regions.empty());
}

INSTANTIATE_TEST_SUITE_P(Shifts, ReallocMoveTest,
	::testing::Values(ShiftCase{0, 16, 200, 400}, ShiftCase{40, 8, 200, 400}, ShiftCase{1, 63, 1000, 300}, ShiftCase{63, 0, 64, 64},
		ShiftCase{24, 56, 500, 5000}));

TEST(PhysicalMemory, AFailedQueryStopsAndGivesOneGibibyte)
{
	HookScope scope;
	memoryServiceHooks.QueryPhysicalMemory = [](UInt*) { return false; };
	UInt memory = 0;
	const std::string output = Capture([&] { memory = GetPhysicalMemorySize(); });
	EXPECT_TRUE(IsCriticalLine(output, "Stop", "systemallocator.cpp")) << output;
	EXPECT_EQ(memory, 0x40000000u);
}

TEST(PhysicalMemory, TheSystemAnswersSomething)
{
	UInt memory = 0;
	ASSERT_TRUE(QuerySystemPhysicalMemory(&memory));
	EXPECT_GT(memory, 0u);
	EXPECT_GT(QuerySystemProcessorCount(), 0);
}

TEST(PhysicalMemory, CgroupLimitTextsAreParsedStrictly)
{
	struct Case
	{
		const char* text;
		bool limited;
		UInt limit;
	};
	// Accepted are plain digits with at most one newline at the end, up to the largest 64-bit
	// value; a larger number is refused rather than wrapped. The word "max" stands for no limit.
	const Case cases[] = {{"1073741824\n", true, 1073741824}, {"4096", true, 4096}, {"max\n", false, 0}, {"", false, 0},
		{"\n", false, 0}, {"12 34\n", false, 0}, {"-5\n", false, 0}, {"99999999999999999999\n", false, 0},
		{"18446744073709551615\n", true, 18446744073709551615ull}, {"0x100\n", false, 0}, {"100\n\n", false, 0}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		UInt limit = 7;
		EXPECT_EQ(ParseCgroupMemoryMax(c.text, Int(strlen(c.text)), &limit), c.limited);
		if (c.limited)
		{
			EXPECT_EQ(limit, c.limit);
		}
	}
}

TEST(PhysicalMemory, CgroupFileIsRead)
{
	// mkstemp writes the chosen name into this array, so it cannot be a string constant.
	char path[] = "/tmp/tarvo-memory-max-XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "536870912\n", 10), 10);
	close(fd);
	UInt limit = 0;
	EXPECT_TRUE(ReadCgroupMemoryLimit(path, &limit));
	EXPECT_EQ(limit, 536870912u);
	unlink(path);
	EXPECT_FALSE(ReadCgroupMemoryLimit(path, &limit));
}

} // namespace
} // namespace tarvo::test
