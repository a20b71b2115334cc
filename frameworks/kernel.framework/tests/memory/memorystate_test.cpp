// Runs before any memory set-up of its process: the tests depend on that order.
#include <gtest/gtest.h>

#include <thread>

#include "memory/memoryglobals.h"
#include "memory/nullallocator.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"
#include "tarvo/testkit/memoryhookinstaller.h"

namespace tarvo::test
{
namespace
{

// The three tests walk one process through its memory states: untouched, after a failed set-up,
// after a successful one. The first needs NOT_STARTED, so it cannot follow either of the others in
// the same process.
TEST(MemoryState, BeforeTheSetUpEveryUseIsAFault)
{
	ASSERT_EQ(memoryGlobals.state.load(), MEMORYSTATE::NOT_STARTED);
	testkit::MemoryHookInstaller installer;
	EXPECT_EQ(GetThreadAllocator(), &GetNullAllocator());
	EXPECT_EQ(pthread_getspecific(memoryGlobals.allocatorKey), nullptr);
	EXPECT_EQ(GetGlobalAllocator(), &GetNullAllocator());
	int local = 0;
	// The address of a local will do, since the call is expected to end in the null allocator's
	// assertion.
	const std::string output = Capture([&] { systemMethodTable.Free(&local); });
	EXPECT_TRUE(IsCriticalLine(output, "Assertion failed: !_breakOnCalls", "nullallocator.cpp")) << output;
	EXPECT_FALSE(IsMemoryStarted());
}

TEST(MemoryState, AFailedSetUpServesEveryThreadFromTheSystemAllocator)
{
	// Puts the real timer hook back at the end; with the failing one left in place the next test
	// could not set up memory.
	HookScope scope;
	memoryServiceHooks.StartCoreTimer = [](CoreTimerHandle*, void (*)(CoreTimerHandle*), Float64, Float64, Float64) { return false; };
	// Taken before the attempt, so that equality afterwards shows the failed set-up holds no extra
	// bytes.
	const UInt start = memoryCounter.used.load();
	EXPECT_FALSE(InitMemoryGlobals(false, false));
	EXPECT_EQ(memoryGlobals.state.load(), MEMORYSTATE::STARTING);
	EXPECT_EQ(memoryGlobals.tickTimer, nullptr);
	EXPECT_EQ(memoryCounter.used.load(), start) << "the timer record is not kept";
	EXPECT_FALSE(IsMemoryStarted());
	EXPECT_EQ(GetThreadAllocator(), &GetStaticSystemAllocator());
	EXPECT_EQ(pthread_getspecific(memoryGlobals.allocatorKey), nullptr) << "not stored";
	ThreadAllocator* other = nullptr;
	// The join comes before the read of the captured result.
	std::thread([&] { other = GetThreadAllocator(); }).join();
	EXPECT_EQ(other, &GetStaticSystemAllocator());
}

TEST(MemoryState, TheCrashHandlerGetsTheSystemAllocator)
{
	HookScope scope;
	ASSERT_TRUE(InitMemoryGlobals(false, false));
	// The flag is up for this one lookup only and is cleared before the checks run.
	g_inCrashhandler = true;
	ThreadAllocator* allocator = GetThreadAllocator();
	g_inCrashhandler = false;
	EXPECT_EQ(allocator, &GetStaticSystemAllocator());
	// The fallback leaves the thread's slot empty, so the next lookup, with the flag down, yields
	// the global allocator.
	EXPECT_EQ(pthread_getspecific(memoryGlobals.allocatorKey), nullptr);
	EXPECT_EQ(GetThreadAllocator(), GetGlobalAllocator());
}

} // namespace
} // namespace tarvo::test
