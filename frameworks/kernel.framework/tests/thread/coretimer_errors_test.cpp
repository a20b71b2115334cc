// What the core timers answer when they cannot serve: the errors of a start,
// the disabled timers after StopAllCoreTimers, a timer thread that cannot be
// made or whose wait fails, and the exit with timers still running.
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "strings/stringfixture.h"
#include "tarvo/errorbase.h"
#include "thread/timertestsupport.h"

namespace tarvo::testing
{
namespace
{

using testkit::WaitUntil;
using test::FiringLog;
using test::SleepSeconds;
using testkit::RecordingErrorClass;

// Makes the core timers fail on purpose and checks what a start reports and what it leaves in the
// handle. The pool's allocation, the creation of the timer thread and its condition wait go
// through replaceable hooks, and recording error classes keep the class, location and message of
// each error. Timers, pool and hooks belong to the whole process, so the fixture must put the
// hooks back and return every entry before the next test. The last two tests look at the timers
// across a fork and at process exit, judged by a child's exit code.
constexpr Float64 NEVER = 3600;
// Compared as a whole with the file of the error's source location, so it has no extension.
constexpr const char* TIMER_FILE = "frameworks/kernel.framework/source/thread/coretimer";

// Counts pool entries relative to the start of the test, since other timers of the process may
// hold some.
class CoreTimerErrors : public StringFixture
{
protected:
	CoreTimerErrors()
		: _outOfMemory(outOfMemoryErrorClass), _illegalState(illegalStateErrorClass), _errno(errnoErrorClass),
		  _inUseAtStart(internal::GetCoreTimerRecordCount() - internal::GetFreeCoreTimerCount())
	{
		// The observer captures nothing, so the text goes to a static member, which is cleared for
		// each test.
		RecordingErrorClass::messageObserver = [](String* message) { lastMessage = Chars(message); };
		lastMessage.clear();
	}
	~CoreTimerErrors() override
	{
		RecordingErrorClass::messageObserver = nullptr;
		// Undoes StopAllCoreTimers, after which every later start would be refused.
		internal::EnableCoreTimers();
		internal::timerPoolMemory = cLibraryBlockMemory;
		internal::createTimerThread = &pthread_create;
		internal::timerConditionWait.store(_savedWait);
		// All four handles are stopped, whether or not the test started them.
		for (CoreTimerHandle& handle : _handles)
			StopCoreTimer(&handle, false);
		// Holds even if the pool grew. With 5 records and 3 free at the start, 2 were in use; if
		// the test brings the records to 6, then 4 must be free.
		EXPECT_EQ(internal::GetFreeCoreTimerCount(), internal::GetCoreTimerRecordCount() - _inUseAtStart) << "every entry is back in the pool";
		EXPECT_EQ(internal::GetActiveCoreTimerCount(), 0);
	}

	// The class the error was made of and its first recorded call's value.
	static const void* ClassOf(ErrorMarker marker) { return static_cast<const RecordingErrorClass*>(testkit::TestClass::Of(*marker))->GetDefaultSlot(); }
	static std::string FileOf(ErrorMarker marker)
	{
		// The first recorded call carries the address of the source location as a number.
		return reinterpret_cast<const SourceLocation*>(RecordingErrorClass::Record(*marker)._calls[0]._value)->_file;
	}

	RecordingErrorClass _outOfMemory;
	RecordingErrorClass _illegalState;
	RecordingErrorClass _errno;
	FiringLog _log;
	CoreTimerHandle _handles[4];
	const Int _inUseAtStart;
	// Read while the fixture is built, before a test can replace the wait.
	internal::TimerConditionWait _savedWait = internal::timerConditionWait.load();
	static inline std::u32string lastMessage;
};

TEST_F(CoreTimerErrors, AHandleThatHasAnEntryIsOutOfMemory)
{
	// NEVER is so far ahead that the timer keeps its entry and does not fire during the test.
	ASSERT_EQ(StartCoreTimer(&_handles[0], &FiringLog::Record, 0, NEVER, 0), nullptr);
	CoreTimerEntry* entry = _handles[0].entry.load();
	const Int id = _handles[0].id.load();
	const ErrorMarker error = StartCoreTimer(&_handles[0], &FiringLog::Record, 0, NEVER, 0);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(ClassOf(error), outOfMemoryErrorClass.GetValue());
	EXPECT_EQ(FileOf(error), TIMER_FILE);
	// The refused start must leave the running timer's entry and id alone, or the handle could no
	// longer stop it.
	EXPECT_EQ(_handles[0].entry.load(), entry);
	EXPECT_EQ(_handles[0].id.load(), id);
}

// The pool grows in blocks of 256 entries from the C library; when it cannot,
// the start is out of memory and the handle stays as it was.
TEST_F(CoreTimerErrors, AnExhaustedPoolIsOutOfMemoryAndGrowsByBlocksOf256)
{
	// Static, because the hook below captures nothing and can reach only such variables.
	static std::atomic<Int> blocks{0};
	static std::atomic<Int> blockSize{0};
	internal::timerPoolMemory.alloc = [](Int, const SourceLocation*) -> void* { return nullptr; };
	const Int freeCount = internal::GetFreeCoreTimerCount();
	const Int records = internal::GetCoreTimerRecordCount();
	// Uses up every free entry, which needs no memory, so that the next start has to ask for a
	// block.
	std::vector<CoreTimerHandle> taken(static_cast<size_t>(freeCount));
	for (CoreTimerHandle& handle : taken)
		ASSERT_EQ(StartCoreTimer(&handle, &FiringLog::Record, 0, NEVER, 0), nullptr);
	const ErrorMarker error = StartCoreTimer(&_handles[0], &FiringLog::Record, 0, NEVER, 0);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(ClassOf(error), outOfMemoryErrorClass.GetValue());
	EXPECT_EQ(FileOf(error), TIMER_FILE);
	EXPECT_EQ(_handles[0].entry.load(), nullptr);
	EXPECT_EQ(_handles[0].id.load(), -1);

	internal::timerPoolMemory.alloc = [](Int size, const SourceLocation*) {
		blocks.fetch_add(1);
		blockSize.store(size);
		return malloc(size_t(size));
	};
	const Int allocations = _allocator.GetAllocationCount();
	// The handle that was refused is still usable: the same start succeeds once there is memory.
	EXPECT_EQ(StartCoreTimer(&_handles[0], &FiringLog::Record, 0, NEVER, 0), nullptr);
	EXPECT_EQ(blocks.load(), 1);
	EXPECT_EQ(blockSize.load(), Int(256 * sizeof(CoreTimerEntry)));
	// Rises by the one entry this start took, not by the block's 256.
	EXPECT_EQ(internal::GetCoreTimerRecordCount(), records + 1);
	EXPECT_EQ(_allocator.GetAllocationCount(), allocations) << "nothing from the kernel's allocators";
	// These handles are local to the test and unknown to the fixture, so their timers must end
	// before the vector does.
	for (CoreTimerHandle& handle : taken)
		StopCoreTimer(&handle, false);
}

TEST_F(CoreTimerErrors, AfterStopAllTheTimersStayWithTheirHandlesAndNoneStarts)
{
	ASSERT_EQ(StartCoreTimer(&_handles[0], &FiringLog::Record, 0, NEVER, 0), nullptr);
	ASSERT_EQ(StartCoreTimer(&_handles[1], &FiringLog::Record, 0.005, 0.005, 0), nullptr);
	// Makes sure that the stop meets a timer that is already firing.
	ASSERT_TRUE(WaitUntil([&] { return _log.CountOf(&_handles[1]) >= 1; }));
	const Int id = _handles[1].id.load();
	EXPECT_EQ(StopAllCoreTimers(), 0);
	EXPECT_EQ(internal::GetActiveCoreTimerCount(), 0);
	// Read after the stop, so earlier firings are included. The pause that follows is ten times
	// the timer's 0.005 seconds.
	const Int fired = _log.CountOf(&_handles[1]);
	SleepSeconds(0.05);
	EXPECT_EQ(_log.CountOf(&_handles[1]), fired) << "stopped";
	EXPECT_NE(_handles[1].entry.load(), nullptr);
	EXPECT_EQ(_handles[1].id.load(), id);

	// Taken while the first two handles still hold their entries.
	const Int freeCount = internal::GetFreeCoreTimerCount();
	const ErrorMarker error = StartCoreTimer(&_handles[2], &FiringLog::Record, 0.005, 0.005, 0);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(ClassOf(error), illegalStateErrorClass.GetValue());
	EXPECT_EQ(FileOf(error), TIMER_FILE);
	EXPECT_EQ(lastMessage, U"Timers are disabled");
	EXPECT_NE(_handles[2].entry.load(), nullptr) << "the entry stays with the handle";
	EXPECT_EQ(internal::GetActiveCoreTimerCount(), 0);

	// A later stop gives each entry back.
	for (Int i = 0; i < 3; ++i)
		StopCoreTimer(&_handles[i], false);
	// The refused start took one entry, leaving freeCount - 1; three stops then give back three,
	// which makes freeCount + 2.
	EXPECT_EQ(internal::GetFreeCoreTimerCount(), freeCount + 2) << "the refused start took one";
	EXPECT_EQ(_handles[1].entry.load(), nullptr);
	EXPECT_EQ(_handles[1].id.load(), -1);
}

// A timer thread that ends on a failed wait, and one that cannot be made: the
// start reports it, and once a thread runs again the registered timers fire.
TEST_F(CoreTimerErrors, ATimerThreadThatEndedIsMadeAgainByTheNextStart)
{
	ASSERT_EQ(StartCoreTimer(&_handles[0], &FiringLog::Record, 0.005, 0.005, 0), nullptr);
	ASSERT_TRUE(WaitUntil([&] { return _log.CountOf(&_handles[0]) >= 1; }));

	// Capturing starts before the wait is replaced, as the timer thread may print at any moment
	// after that.
	testkit::StdoutCapture waitCapture;
	// The repeating timer keeps bringing the thread back to its wait, where it meets the error,
	// prints it and ends. The cleared thread id shows that it is gone.
	internal::timerConditionWait.store([](pthread_cond_t*, pthread_mutex_t*, const struct timespec*) { return EINVAL; });
	ASSERT_TRUE(WaitUntil([] { return internal::GetCoreTimerThread() == pthread_t(); }));
	EXPECT_EQ(waitCapture.Finish(), "pthread_cond_timedwait failed with Invalid argument\n");
	// Put back before another thread is made, which would otherwise end in the same way.
	internal::timerConditionWait.store(_savedWait);

	internal::createTimerThread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
	testkit::StdoutCapture createCapture;
	const ErrorMarker error = StartCoreTimer(&_handles[1], &FiringLog::Record, 0.005, 0.005, 0);
	EXPECT_EQ(createCapture.Finish(), "pthread_create failed with error 11 - Resource temporarily unavailable \n");
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(ClassOf(error), errnoErrorClass.GetValue());
	EXPECT_EQ(FileOf(error), TIMER_FILE);
	// The second recorded call carries the error code that the thread creation returned.
	EXPECT_EQ(RecordingErrorClass::Record(*error)._calls[1]._value, UInt(EAGAIN));
	EXPECT_NE(_handles[1].entry.load(), nullptr) << "the entry stays with the handle";
	const Int fired = _log.CountOf(&_handles[0]);
	SleepSeconds(0.05);
	EXPECT_EQ(_log.CountOf(&_handles[0]), fired) << "no thread serves the timers";

	internal::createTimerThread = &pthread_create;
	// This start makes the thread again, and that thread also serves the first timer, which stayed
	// registered all along. The second one has an entry but was never registered.
	ASSERT_EQ(StartCoreTimer(&_handles[2], &FiringLog::Record, 0.005, 0.005, 0), nullptr);
	EXPECT_NE(internal::GetCoreTimerThread(), pthread_t());
	EXPECT_TRUE(WaitUntil([&] { return _log.CountOf(&_handles[0]) > fired && _log.CountOf(&_handles[2]) >= 1; }));
	EXPECT_EQ(_log.CountOf(&_handles[1]), 0) << "a start that failed never fires";
}

// The child of a fork has no timer thread of its own: its first start makes one.
TEST_F(CoreTimerErrors, AForkedChildMakesItsOwnTimerThread)
{
	if (test::UNDER_THREAD_SANITIZER)
		GTEST_SKIP() << "ThreadSanitizer stops a forked child that starts a thread";
	ASSERT_EQ(StartCoreTimer(&_handles[0], &FiringLog::Record, 0.005, 0.005, 0), nullptr);
	ASSERT_TRUE(WaitUntil([&] { return _log.CountOf(&_handles[0]) >= 1; }));
	// Only the calling thread exists in the child, although the timer state copied from the parent
	// still speaks of a running thread.
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		static std::atomic<Int> fired{0};
		CoreTimerHandle handle;
		const Bool started = StartCoreTimer(&handle, [](CoreTimerHandle*) { fired.fetch_add(1); }, 0, 0.001, 0) == nullptr;
		const Bool firedOnce = started && WaitUntil([] { return fired.load() == 1; });
		// The result travels in the exit code, since a failed expectation in the child would not
		// reach the parent. _exit skips the exit handlers and the fixture's destructor.
		_exit(firedOnce ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	// A child killed by a signal fails here, before its exit status is read.
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

void ExitWithTimersRunning()
{
	// Stops and assertions go to standard output.
	fflush(stdout);
	// A death test matches standard error only, so standard output is sent there as well.
	dup2(STDERR_FILENO, STDOUT_FILENO);
	static CoreTimerHandle handles[3];
	// The callback sleeps for longer than its period, so the exit is likely to find the thread
	// inside it. The second timer is still pending then, and the third has already been stopped.
	StartCoreTimer(&handles[0], [](CoreTimerHandle*) { SleepSeconds(0.002); }, 0.001, 0.001, 0);
	StartCoreTimer(&handles[1], [](CoreTimerHandle*) {}, 0, NEVER, 0);
	StartCoreTimer(&handles[2], [](CoreTimerHandle*) {}, 0.001, 0.001, 0);
	StopCoreTimer(&handles[2], false);
	SleepSeconds(0.02);
	fputs("exiting\n", stderr);
	// exit and not _exit, because the exit handlers are what is tested.
	exit(0);
}

TEST(CoreTimerExit, TheThreadIsJoinedAndThePoolFreedCleanly)
{
	// Runs the child from a fresh start of the test program, without the timer state of earlier
	// tests.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The pattern ends right after the line, so a stop or assertion printed during the exit fails
	// the test.
	EXPECT_EXIT(ExitWithTimersRunning(), ::testing::ExitedWithCode(0), "exiting\n$");
}

} // namespace
} // namespace tarvo::testing
