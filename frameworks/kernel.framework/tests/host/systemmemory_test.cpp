/*
 * Checks the system's memory functions against recording allocators: allocation, resizing and size
 * questions must reach the thread's allocator, while frees must reach the global one. The fixture
 * installs both; a test acts and then takes the recorded calls, so records left from preparing a
 * block have to be taken out first. The counted-block tests run one table of count words and
 * weak-reference states through Realloc, Free and FreeObject. Exit mark, memory state and null
 * allocator scope belong to the whole process, so the tests that change them also set them back.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "implementation/host/memorynotificationentry.h"
#include "implementation/host/systemfunctions.h"
#include "memory/exitmark.h"
#include "memory/memoryglobals.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"
#include "host/systemtestsupport.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/weakrefservices.h"

namespace tarvo
{
namespace
{

using test::AllocatorInstaller;
using test::RecordingAllocator;

// Compared by address below, so the functions have to pass on the caller's pointer itself and not
// a copy.
constexpr SourceLocation CALLER{"caller.cpp", 12, nullptr};

// Weak references whose clearing succeeds or is refused; the calls are counted.
class FakeWeakReferences
{
public:
	// Saves the whole table and replaces one function. The replacement is a lambda without
	// captures, so it can reach only the static answer and counter, which are reset for each
	// instance.
	explicit FakeWeakReferences(Bool clearable) : _saved(weakRefServicesTable)
	{
		clearable_ = clearable;
		calls_ = 0;
		weakRefServicesTable.ClearWeakReferences = [](const void*) {
			++calls_;
			return clearable_;
		};
	}
	~FakeWeakReferences() { weakRefServicesTable = _saved; }
	static Int GetCalls() { return calls_; }

private:
	WeakRefServicesTable _saved;
	static inline Bool clearable_ = true;
	static inline Int calls_ = 0;
};

class SystemMemoryTest : public ::testing::Test
{
protected:
	RecordingAllocator _thread;
	RecordingAllocator _global;
	// Declared after the allocators, so it is built after them and destroyed before them; they are
	// never gone while still installed.
	AllocatorInstaller _installer{&_thread, &_global};
};

TEST_F(SystemMemoryTest, AllocationsGoToTheThreadAllocatorWithTheClearFlagAndLocation)
{
	struct Case
	{
		void* (*alloc)(Int, const SourceLocation*);
		Bool clear;
	};
	for (const Case& c : {Case{&System::Alloc, false}, Case{&System::AllocClear, true}})
	{
		void* block = c.alloc(40, &CALLER);
		ASSERT_NE(block, nullptr);
		const auto calls = _thread.TakeCalls();
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0]._operation, "Alloc");
		EXPECT_EQ(calls[0]._size, 40);
		EXPECT_EQ(calls[0]._clear, c.clear);
		EXPECT_EQ(calls[0]._location, &CALLER);
		System::Free(block);
	}
	// One Free for each of the two cases, both recorded by the global allocator although the
	// thread's allocator supplied the blocks.
	EXPECT_TRUE(_global.TakeCalls().size() == 2);
}

TEST_F(SystemMemoryTest, FailedAllocationIsPassedOnSilently)
{
	// Running out of memory is the caller's business: both functions return null and print
	// nothing.
	_thread._failAllocations = true;
	testkit::StdoutCapture capture;
	EXPECT_EQ(System::Alloc(16, &CALLER), nullptr);
	EXPECT_EQ(System::AllocClear(16, &CALLER), nullptr);
	EXPECT_EQ(capture.Finish(), "");
}

TEST_F(SystemMemoryTest, ThreadWithoutAllocatorInItsKeyGetsOneFromTheMemorySetUp)
{
	// Emptying the key puts this thread in the position of one that has no allocator yet; the next
	// allocation has to find one and enter it in the key again.
	pthread_setspecific(memoryGlobals.allocatorKey, nullptr);
	memoryGlobals.keyGeneration.fetch_add(1);
	void* block = System::Alloc(8, &CALLER);
	// The main thread is served by the global allocator.
	EXPECT_EQ(_global.TakeCalls().size(), 1u);
	EXPECT_EQ(pthread_getspecific(memoryGlobals.allocatorKey), &_global);
	System::Free(block);
}

TEST_F(SystemMemoryTest, FreeGoesToTheGlobalAllocatorOnAnyThread)
{
	void* block = System::Alloc(8, &CALLER);
	// Drops the record of the allocation, so that the last check speaks of the free alone.
	_thread.TakeCalls();
	// Joined at once, so the free is complete before the calls are read.
	std::thread([block] { System::Free(block); }).join();
	const auto calls = _global.TakeCalls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0]._operation, "Free");
	EXPECT_EQ(calls[0]._block, block);
	EXPECT_TRUE(_thread.TakeCalls().empty());
}

TEST_F(SystemMemoryTest, FreeOfNullDoesNothing)
{
	System::Free(nullptr);
	EXPECT_TRUE(_global.TakeCalls().empty());
	EXPECT_TRUE(_thread.TakeCalls().empty());
}

// exit() while the memory is started: other threads may still use what the
// exit handlers free, so it is left to the process's end. After the memory's
// end, and without the mark, frees go on as usual.
TEST_F(SystemMemoryTest, FreesAreLeftToTheProcessEndOnlyDuringAnExitWithoutTheMemorysEnd)
{
	struct Case
	{
		const char* _name;
		Bool _marked;
		MEMORYSTATE _state;
		Bool _freed;
	};
	const Case cases[] = {
		{"exit with the memory started", true, MEMORYSTATE::STARTED, false},
		{"exit after the memory's end", true, MEMORYSTATE::FINISHED, true},
		{"no exit under way", false, MEMORYSTATE::STARTED, true},
	};
	for (const Case& c : cases)
	{
		void* block = System::Alloc(16, &CALLER);
		void* object = System::Alloc(16, &CALLER);
		_thread.TakeCalls();
		// Static because the destructor passed to FreeObject is a lambda without captures; the
		// value would survive from case to case and is reset each time.
		static Int destructed;
		destructed = 0;
		if (c._marked)
			MarkExit();
		memoryGlobals.state.store(c._state);
		// Only the mark together with a memory still started holds frees back; either condition
		// alone lets them through.
		EXPECT_EQ(IsExitWithoutEnd(), !c._freed) << c._name;
		System::Free(block);
		System::FreeObject(object, [](void*) { ++destructed; });
		// State and mark are put back before the checks, so that the next case allocates under
		// normal conditions.
		memoryGlobals.state.store(MEMORYSTATE::STARTED);
		ClearExitMark();
		EXPECT_EQ(destructed, c._freed ? 1 : 0) << c._name;
		const auto calls = _global.TakeCalls();
		// Free and FreeObject each lead to one call, so there are two or none.
		EXPECT_EQ(calls.size(), c._freed ? 2u : 0u) << c._name;
		if (!c._freed)
		{
			// The blocks held back are still allocated. They go straight to the allocator, and the
			// records of that are dropped so that the next case starts with none.
			_global.Free(block);
			_global.Free(object);
			_global.TakeCalls();
		}
		EXPECT_FALSE(IsExitWithoutEnd()) << c._name;
	}
}

TEST_F(SystemMemoryTest, BlockSizeComesFromTheThreadAllocator)
{
	int block = 0;
	// 77 is the recording allocator's fixed answer, so the address of a local variable will do.
	EXPECT_EQ(System::GetBlockSize(&block), 77);
	EXPECT_EQ(_thread.TakeCalls().size(), 1u);
}

// The values serve as indexes into weakNames in CaseName, so the order of both must agree.
enum class WEAK
{
	NONE,
	CLEARABLE,
	REFUSING,
};

struct CheckCase
{
	// Counts in steps of 8: 0 is a block that is not counted, 8 has one owner and 16 has two.
	UInt countWord;
	WEAK weak;
	// Realloc: the block is resized; otherwise null and the stop text.
	Bool reallocated;
	// Null when Realloc is expected to go through without a message.
	const char* stop;
	// Applies to Realloc alone; Free and FreeObject ask about weak references by a different rule.
	Bool weakChecked;
	// Free and FreeObject.
	Bool freed;
};

void PrintTo(const CheckCase& c, std::ostream* out)
{
	*out << "count " << c.countWord << ", weak " << int(c.weak);
}

std::string CaseName(const ::testing::TestParamInfo<CheckCase>& info)
{
	static const char* const weakNames[] = {"NoWeak", "ClearableWeak", "RefusingWeak"};
	// Gives names such as Count8RefusingWeak. The framework accepts only letters, digits and
	// underscores here, and each name must be unique.
	return "Count" + std::to_string(info.param.countWord) + weakNames[int(info.param.weak)];
}

const char* const SHARED_STOP = "Stop: Having more than one strong reference to a block which is going to be reallocated is unsafe.";
const char* const OWNERSHIP_STOP = "Stop: You cannot take ownership of a block which is going to be reallocated.";

class CountedBlockCheckTest : public SystemMemoryTest, public ::testing::WithParamInterface<CheckCase>
{
protected:
	// Allocates a plain block and then turns it into the case's counted block by writing its
	// header: the count word as given, and 1 in the allocator word when weak references exist. The
	// fill pattern lets Realloc's test see whether a refused block was touched.
	void* MakeBlock()
	{
		void* block = System::Alloc(32, &CALLER);
		auto* header = CountedBlockHeader::Of(block);
		header->_countWord = GetParam().countWord;
		header->_allocatorWord = GetParam().weak == WEAK::NONE ? 0 : 1;
		memset(block, 0x5a, 32);
		_thread.TakeCalls();
		return block;
	}
	// Clears the header first, so the block goes back as a plain one, and calls the allocator
	// directly, since System::Free would refuse it again while its weak references cannot be
	// cleared.
	void FreePlain(void* block)
	{
		*CountedBlockHeader::Of(block) = {0, 0};
		_global.Free(block);
	}
	FakeWeakReferences _weak{GetParam().weak != WEAK::REFUSING};
};

// A stop is a critical line of this unit with its location.
void ExpectStop(const std::string& output, const char* text)
{
	if (!text)
	{
		EXPECT_EQ(output, "");
		return;
	}
	// Matches the whole output, so exactly one line is allowed: the text followed by a location
	// such as [systemmemory(120)], whatever the line number. The full stop in the text is a
	// wildcard here, which also matches itself.
	const std::regex line(std::string("CRITICAL: ") + text + R"( \[\w+\(\d+\)\]\n)");
	EXPECT_TRUE(std::regex_match(output, line)) << output;
	// The pattern accepts any unit name; this ties the line to the right one.
	EXPECT_NE(output.find("systemmemory("), std::string::npos) << output;
}

TEST_P(CountedBlockCheckTest, Realloc)
{
	void* block = MakeBlock();
	testkit::StdoutCapture capture;
	void* result = System::Realloc(block, 64, &CALLER);
	ExpectStop(capture.Finish(), GetParam().stop);
	EXPECT_EQ(FakeWeakReferences::GetCalls(), GetParam().weakChecked ? 1 : 0);
	const auto calls = _thread.TakeCalls();
	if (GetParam().reallocated)
	{
		ASSERT_NE(result, nullptr);
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0]._operation, "Realloc");
		EXPECT_EQ(calls[0]._location, &CALLER);
		// After a successful resize the old pointer is no longer valid, so only the result is
		// freed.
		FreePlain(result);
	}
	else
	{
		// The block stays as it was for every other holder.
		EXPECT_EQ(result, nullptr);
		// The refusal must come before the allocator is asked, because a resize could already have
		// moved the block.
		EXPECT_TRUE(calls.empty());
		EXPECT_EQ(static_cast<unsigned char*>(block)[31], 0x5a);
		EXPECT_EQ(CountedBlockHeader::Of(block)->_countWord, GetParam().countWord);
		FreePlain(block);
	}
}

TEST_P(CountedBlockCheckTest, Free)
{
	void* block = MakeBlock();
	testkit::StdoutCapture capture;
	System::Free(block);
	EXPECT_EQ(capture.Finish(), "");
	// Unlike Realloc, Free asks about weak references whenever the flag is set, whatever the count
	// word: with 16 Realloc makes no such call, Free makes one.
	EXPECT_EQ(FakeWeakReferences::GetCalls(), GetParam().weak == WEAK::NONE ? 0 : 1);
	const auto calls = _global.TakeCalls();
	// The count does not hold a free back, so even a block with count 16 goes; only refusing weak
	// references keep it.
	EXPECT_EQ(calls.size(), GetParam().freed ? 1u : 0u);
	if (!GetParam().freed)
		FreePlain(block);
}

TEST_P(CountedBlockCheckTest, FreeObject)
{
	void* object = MakeBlock();
	static Int destructed;
	destructed = 0;
	testkit::StdoutCapture capture;
	System::FreeObject(object, [](void*) { ++destructed; });
	EXPECT_EQ(capture.Finish(), "");
	// Destructor and free go together: when the weak references refuse, the object must stay
	// usable, so neither may happen.
	EXPECT_EQ(destructed, GetParam().freed ? 1 : 0);
	EXPECT_EQ(_global.TakeCalls().size(), GetParam().freed ? 1u : 0u);
	if (!GetParam().freed)
		FreePlain(object);
}

// Read a row as count, weak state, resized, stop text, weak references asked by Realloc, freed.
// For count 8 with refusing references, Realloc asks once, is refused, prints the ownership stop
// and returns null, and Free leaves the block in place.
INSTANTIATE_TEST_SUITE_P(Checks, CountedBlockCheckTest,
	::testing::Values(
		// Not counted: no check at all, even with the weak flag.
		CheckCase{0, WEAK::NONE, true, nullptr, false, true}, CheckCase{0, WEAK::CLEARABLE, true, nullptr, false, true},
		CheckCase{0, WEAK::REFUSING, true, nullptr, false, false},
		// One owner: only the weak references matter.
		CheckCase{8, WEAK::NONE, true, nullptr, false, true}, CheckCase{8, WEAK::CLEARABLE, true, nullptr, true, true},
		CheckCase{8, WEAK::REFUSING, false, OWNERSHIP_STOP, true, false},
		// Shared: never reallocated; the weak references are left alone.
		CheckCase{16, WEAK::NONE, false, SHARED_STOP, false, true}, CheckCase{16, WEAK::CLEARABLE, false, SHARED_STOP, false, true},
		CheckCase{16, WEAK::REFUSING, false, SHARED_STOP, false, false}),
	CaseName);

TEST_F(SystemMemoryTest, ReallocOfNullHandsNullToTheAllocator)
{
	void* block = System::Realloc(nullptr, 24, &CALLER);
	const auto calls = _thread.TakeCalls();
	ASSERT_EQ(calls.size(), 1u);
	// Null has no header in front of it, so it must pass by the count check; the allocator then
	// treats the call as a new allocation.
	EXPECT_EQ(calls[0]._block, nullptr);
	System::Free(block);
}

TEST_F(SystemMemoryTest, QueryMemoryByKind)
{
	struct Case
	{
		Int kind;
		Int result;
		Bool secondWritten;
		Int32 statisticsKind;
	};
	const Int used = RecordingAllocator::USED;
	const Int reserved = RecordingAllocator::RESERVED;
	// Kind 1 asks for statistics kind 1, while 0, 2 and unknown kinds such as 7 and -5 ask for 0.
	// Kind -1 returns 0, asks no allocator and leaves the second word alone.
	for (const Case& c : {Case{-1, 0, false, -1}, Case{0, used, true, 0}, Case{1, used, true, 1}, Case{2, used, true, 0}, Case{7, used, true, 0},
			 Case{-5, used, true, 0}})
	{
		SCOPED_TRACE(c.kind);
		// A value no query returns, so an untouched word can be told from a written one.
		Int second = -99;
		Int available = -99;
		EXPECT_EQ(System::QueryMemory(c.kind, &second, &available), c.result);
		EXPECT_EQ(second, c.secondWritten ? reserved : -99);
		// Filled for every kind in the table, -1 included.
		EXPECT_EQ(available, GetAvailableMemory().available);
		const auto calls = _thread.TakeCalls();
		if (c.statisticsKind < 0)
			EXPECT_TRUE(calls.empty());
		else
		{
			ASSERT_FALSE(calls.empty());
			// For a statistics call the record's size field holds the kind that was asked for.
			EXPECT_EQ(calls[0]._size, c.statisticsKind);
		}
		_global.TakeCalls();
	}
	// Both out words may be null.
	EXPECT_EQ(System::QueryMemory(0, nullptr, nullptr), used);
}

TEST_F(SystemMemoryTest, QueryMemoryKindTwoRunsTheLeakCheckFirst)
{
	test::HookScope hooks;
	RecordingAllocator debug;
	memoryGlobals.debugAllocator = &debug;
	static RecordingAllocator* watched;
	static Int leakChecks;
	// The hook is a plain function without captures, so the fixture's allocator is reached through
	// a static pointer.
	watched = &_thread;
	leakChecks = 0;
	memoryServiceHooks.ReportDebugAllocatorLeaks = [](ThreadAllocator*, Int) {
		// Nothing has been measured yet.
		EXPECT_TRUE(watched->TakeCalls().empty());
		++leakChecks;
		return false;
	};
	EXPECT_GT(System::QueryMemory(2, nullptr, nullptr), 0);
	// Reset before the local allocator goes out of scope, as the global pointer would otherwise
	// dangle.
	memoryGlobals.debugAllocator = nullptr;
	EXPECT_EQ(leakChecks, 1);
}

TEST_F(SystemMemoryTest, QueryMemoryKindsThreeAndFourEnterAndLeaveTheNullAllocatorScope)
{
	// The result tells whether the call changed anything: entering gives 1, entering again 0. The
	// scope does not nest, so a single kind 4 leaves it after two kind 3 calls, and a second kind
	// 4 gives 0.
	EXPECT_EQ(System::QueryMemory(3, nullptr, nullptr), 1);
	EXPECT_TRUE(InNullAllocatorScope());
	// Inside the scope allocations give null on purpose, without the allocator having failed.
	EXPECT_EQ(System::Alloc(8, &CALLER), nullptr);
	EXPECT_EQ(System::QueryMemory(3, nullptr, nullptr), 0);
	EXPECT_EQ(System::QueryMemory(4, nullptr, nullptr), 1);
	EXPECT_FALSE(InNullAllocatorScope());
	EXPECT_EQ(System::QueryMemory(4, nullptr, nullptr), 0);
}

} // namespace
} // namespace tarvo
