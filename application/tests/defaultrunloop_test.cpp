// The main-thread run loop on doubles of its conditions, queue and
// observables. What runs the loop ends the process, so those cases run in a
// child (a death test) and report on standard error.
#include <gtest/gtest.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "errorfixture.h"
#include "implementation/objectmodel/kernelstart.h"
#include "mainthreadrunloop.h"
#include "runloopdoubles.h"
#include "runloopshared.h"
#include "sys_linux/applicationloop.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

// The record keeps its functions under a general type, so the cast turns them back into the table
// the tests call through. It holds only while the record's slots are in the order of RunLoopTable.
const RunLoopTable& DefaultLoop()
{
	return *reinterpret_cast<const RunLoopTable*>(GetDefaultRunLoopImplRecord()._functions);
}

// Fails the way a system call that makes a descriptor does: -1, with the reason in errno. The
// tests wrap it in lambdas because a pointer to a variadic function does not convert to the
// table's pointer types.
int FailDescriptor(...)
{
	errno = EMFILE;
	return -1;
}

Float64 Seconds(const timespec& time)
{
	return Float64(time.tv_sec) + Float64(time.tv_nsec) * 1e-9;
}

// A hundredth of the time, but never zero, which would disarm the timer.
timespec Sooner(const timespec& time)
{
	// Counting in whole nanoseconds carries the seconds into the fraction: 2 s becomes 20000000
	// ns, returned as {0, 20000000}.
	const Int nanoseconds = (Int(time.tv_sec) * 1000000000 + time.tv_nsec) / 100;
	// Anything from 1 to 99 ns divides down to zero and is raised to 1 ns. A time that was zero
	// from the start stays zero, so a disarming call still disarms.
	if (nanoseconds == 0 && (time.tv_sec != 0 || time.tv_nsec != 0))
		return {0, 1};
	return {time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
}

// What the timers were armed with, in order; they are armed a hundred times sooner.
std::vector<itimerspec> armedTimers;

// Records the times as requested, before they are scaled, so the expected texts name the loop's
// own values while the real timer fires early.
int ArmSooner(int fd, int flags, const itimerspec* times, itimerspec* previous)
{
	armedTimers.push_back(*times);
	const itimerspec sooner{Sooner(times->it_interval), Sooner(times->it_value)};
	return timerfd_settime(fd, flags, &sooner, previous);
}

// Value first, then interval, joined by commas in the order of arming. The %g format drops
// trailing zeros, so the tests can expect "2 s" and "0.5 s".
std::string DescribeArmedTimers()
{
	std::string text;
	for (const itimerspec& times : armedTimers)
	{
		char line[64];
		snprintf(line, sizeof(line), "%s%g s then every %g s", text.empty() ? "" : ", ", Seconds(times.it_value), Seconds(times.it_interval));
		text += line;
	}
	return text;
}

class DefaultRunLoopTest : public testing::ErrorFixture
{
protected:
	DefaultRunLoopTest()
	{
		// In this style the child starts the test program anew and runs the test up to its death
		// statement, instead of going on in a fork of a process that may have threads.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		// The order counts: the tests expect the out-of-memory class at _classes[0].
		Bind(outOfMemoryErrorClass);
		Bind(unknownErrorClass);
	}

	void TearDown() override
	{
		// The real system calls come back first, so a test's failing or hastened ones are no
		// longer in place during the clean-up.
		platform::applicationLoopCalls = _savedCalls;
		FreeRunLoopObjects(true);
		ReleaseRunLoopConditions();
		// Checked only after both releases above, since objects the loop still held would count as
		// live.
		EXPECT_EQ(_doubles._liveObjects.load(), 0) << "every shared object is freed";
		ErrorFixture::TearDown();
	}

	// In the child: the kernel was never started, so its end has nothing to do.
	// A loop that never ends is killed after a minute.
	static void RunInChild()
	{
		// The default action of SIGALRM kills the process, so a hanging child fails the expected
		// exit with code 0.
		alarm(60);
		kernelServices = KernelServices{};
		DefaultLoop().Run();
		// Run should end the process. If it returns, this extra line breaks the patterns, which
		// are anchored at both ends.
		fprintf(stderr, "Run returned\n");
	}

	// An exit observer that reports on standard error.
	void ReportExitObservers()
	{
		ObservableObject* exit = nullptr;
		DefaultLoop().ObservableExitLoop(exit);
		observableCalls.addFunctionObserver(exit, [](void*) -> ErrorMarker {
			fprintf(stderr, "exit observers\n");
			return nullptr;
		}, nullptr);
		// The reference handed out by ObservableExitLoop is given back once the observer is
		// attached.
		observableCalls.releaseObject(exit);
	}

	runlooptest::RunLoopDoubles _doubles;
	// Initialised before the constructor's body and before a test replaces an entry, so it holds
	// the calls to go back to.
	const platform::ApplicationLoopCalls _savedCalls = platform::applicationLoopCalls;
};

TEST_F(DefaultRunLoopTest, TheImplementationHasElevenSlotsUnderItsNames)
{
	const InterfaceImplementation& record = GetDefaultRunLoopImplRecord();
	EXPECT_STREQ(record._implementationName, "DefaultRunLoopImpl");
	EXPECT_STREQ(record._configurationKey, "tarvo.RunLoop");
	EXPECT_EQ(record._slotCount, 11);
	EXPECT_EQ(record._id, Id("tarvo.RunLoop#1"));
	// Compared slot by slot, so a method in the wrong position fails even if the set of hashes is
	// right.
	for (Int k = 0; k < record._slotCount; ++k)
		EXPECT_EQ(record._methodHashes[k], runLoopBinding._methodHashes[k]) << k;
}

TEST_F(DefaultRunLoopTest, UnsupportedSlotsStopAndANullTimerIsNoTimer)
{
	testkit::StdoutCapture capture;
	EXPECT_EQ(DefaultLoop().NoOperation(), 0);
	const Float64 seconds = 5.0;
	DefaultLoop().SetMaxWaitTime(&seconds);
	DefaultLoop().RemoveTimer(nullptr);
	const std::string output = capture.Finish();
	size_t stops = 0;
	// The search goes on one character after each hit, so every stop is counted. Three calls were
	// made and two stops are expected, so removing the null timer must add none.
	for (size_t at = output.find("Stop: Not supported."); at != std::string::npos; at = output.find("Stop: Not supported.", at + 1))
		++stops;
	EXPECT_EQ(stops, 2u) << output;
}

TEST_F(DefaultRunLoopTest, ASetUpThatFailsReturnsOutOfMemoryBeforeTheLoopRuns)
{
	struct Case
	{
		const char* _what;
		void (*_fail)(runlooptest::RunLoopDoubles& doubles);
	};
	const Case cases[] = {
		{"source", [](runlooptest::RunLoopDoubles&) { platform::applicationLoopCalls._eventfd = [](unsigned int, int) { return FailDescriptor(); }; }},
		{"condition", [](runlooptest::RunLoopDoubles& doubles) { doubles._failPlainCondition = true; }},
		{"safety timer", [](runlooptest::RunLoopDoubles&) { platform::applicationLoopCalls._timerfdCreate = [](int, int) { return FailDescriptor(); }; }},
	};
	for (const Case& c : cases)
	{
		c._fail(_doubles);
		// Run is called in the test process itself here, which works only because the failed
		// set-up makes it return instead of ending the process.
		const ErrorMarker error = DefaultLoop().Run();
		ASSERT_NE(error, nullptr) << c._what;
		EXPECT_EQ(testkit::RecordingErrorClass::Record(*error)._mtable, _classes[0]->GetMTable()) << c._what;
		platform::applicationLoopCalls = _savedCalls;
		_doubles._failPlainCondition = false;
		EXPECT_EQ(_doubles._queueServices.load(), 0) << c._what;
		// Drops what the failed attempt left, so the next case goes through the set-up again.
		ReleaseRunLoopConditions();
	}
}

TEST_F(DefaultRunLoopTest, ATimerRecordThatCannotBeAllocatedGivesOutOfMemoryAndNoHandle)
{
	const Float64 seconds = 1.0;
	// Only the next allocation is refused, so the error that reports it is not affected.
	_allocator.FailNextAllocations(1);
	const Result<void*> timer = DefaultLoop().AddTimer(&seconds, &seconds, &seconds, [](void*) {}, nullptr);
	ASSERT_NE(timer._error, nullptr);
	EXPECT_EQ(testkit::RecordingErrorClass::Record(*timer._error)._mtable, _classes[0]->GetMTable());
	EXPECT_EQ(timer._value, nullptr);
}

TEST_F(DefaultRunLoopTest, TheFirstServiceStartsTheWorkAfterTheLaunchAndAnExitOnTheMainThreadTerminatesOnce)
{
	EXPECT_EXIT(
		{
			ReportExitObservers();
			_doubles.Enqueue([] {
				// The launch has run: waiting for it returns at once.
				fprintf(stderr, "first service main=%d launched=%d\n", int(platform::IsApplicationLoopThread()), int(WaitForLoopStarted()));
				DefaultLoop().Exit();
				// The second call must change nothing: the pattern allows a single "exit
				// observers" line.
				DefaultLoop().Exit();
			});
			RunInChild();
		},
		::testing::ExitedWithCode(0), "^first service main=1 launched=1\nexit observers\n$");
}

TEST_F(DefaultRunLoopTest, ExitsBeforeRunAndFromAWorkerTerminateExactlyOnce)
{
	struct Case
	{
		const char* _name;
		bool _beforeRun;
	};
	for (const Case c : {Case{"on the main thread before Run", true}, Case{"from a worker, twice, while the loop starts", false}})
		EXPECT_EXIT(
			{
				ReportExitObservers();
				std::thread worker;
				if (c._beforeRun)
					DefaultLoop().Exit();
				else
					worker = std::thread([] {
						// The worker is detached and races with the loop's set-up, so these calls
						// can come before, during or after it. The observers must run once in each
						// order.
						DefaultLoop().Exit();
						DefaultLoop().Exit();
					});
				if (worker.joinable())
					worker.detach();
				RunInChild();
			},
			::testing::ExitedWithCode(0), "^exit observers\n$")
			<< c._name;
}

TEST_F(DefaultRunLoopTest, AWakeUpFromAWorkerServesTheQueueOnTheMainThread)
{
	EXPECT_EXIT(
		{
			_doubles.Enqueue([this] {
				std::thread([this] {
					// The job is queued before the wake-up. The other way round, the loop could
					// wake, find nothing and leave the job waiting.
					_doubles.Enqueue([] {
						fprintf(stderr, "woken main=%d\n", int(platform::IsApplicationLoopThread()));
						DefaultLoop().Exit();
					});
					DefaultLoop().WakeUp();
				}).detach();
			});
			RunInChild();
		},
		::testing::ExitedWithCode(0), "^woken main=1\n$");
}

TEST_F(DefaultRunLoopTest, AJobWithoutAWakeUpRunsFromTheSafetyTimer)
{
	EXPECT_EXIT(
		{
			platform::applicationLoopCalls._timerfdSettime = &ArmSooner;
			_doubles.Enqueue([this] {
				// No WakeUp follows, which leaves this job to the safety timer. Its 2 s are armed
				// as 20 ms.
				_doubles.Enqueue([] {
					fprintf(stderr, "served; asked for %s\n", DescribeArmedTimers().c_str());
					DefaultLoop().Exit();
				});
			});
			RunInChild();
		},
		::testing::ExitedWithCode(0), "^served; asked for 2 s then every 2 s\n$");
}

// A timer that ends the loop at its fifth call.
void AddCountingTimer()
{
	static constexpr Float64 TIMES[] = {0.5, 1.0, 0.1};
	const Float64& interval = TIMES[0];
	const Float64& delay = TIMES[1];
	const Float64& tolerance = TIMES[2];
	// These are static because the callback is passed as a plain function pointer, so its lambda
	// cannot capture.
	static int calls = 0;
	static int offThread = 0;
	static void* handle = nullptr;
	// The handle is stored before the loop runs, so the callback finds it set when it removes its
	// own timer.
	handle = DefaultLoop().AddTimer(&interval, &delay, &tolerance, [](void*) {
		if (!platform::IsApplicationLoopThread())
			++offThread;
		// Calls one to four only count; the fifth removes the timer, reports and ends the loop.
		if (++calls < 5)
			return;
		DefaultLoop().RemoveTimer(handle);
		fprintf(stderr, "asked for %s; calls=%d off thread=%d\n", DescribeArmedTimers().c_str(), calls, offThread);
		DefaultLoop().Exit();
	}, nullptr)._value;
}

// The added timer is armed before Run arms the safety timer, hence the order in the text. Scaled,
// the first call is due after 10 ms and the others 5 ms apart, so the fifth is due after about 30
// ms. The tolerance of 0.1 s does not show in the armed times.
TEST_F(DefaultRunLoopTest, ATimerRunsOnTheMainThreadAfterItsDelayThenAtItsInterval)
{
	EXPECT_EXIT(
		{
			platform::applicationLoopCalls._timerfdSettime = &ArmSooner;
			AddCountingTimer();
			RunInChild();
		},
		::testing::ExitedWithCode(0), "^asked for 1 s then every 0.5 s, 2 s then every 2 s; calls=5 off thread=0\n$");
}

TEST_F(DefaultRunLoopTest, WorkersWakeAddAndRemoveTimersAndExitWhileTheLoopRuns)
{
	EXPECT_EXIT(
		{
			static std::vector<std::thread> workers;
			ObservableObject* exit = nullptr;
			DefaultLoop().ObservableExitLoop(exit);
			observableCalls.addFunctionObserver(exit, [](void*) -> ErrorMarker {
				// Joining here keeps the process from ending while a worker is still inside the
				// loop's functions.
				for (std::thread& worker : workers)
					worker.join();
				fprintf(stderr, "workers done\n");
				return nullptr;
			}, nullptr);
			observableCalls.releaseObject(exit);
			_doubles.Enqueue([] {
				// Four workers with 200 rounds each add and remove 800 timers against the running
				// loop.
				for (int w = 0; w < 4; ++w)
					workers.emplace_back([] {
						const Float64 seconds = 0.001;
						for (int i = 0; i < 200; ++i)
						{
							DefaultLoop().WakeUp();
							const Result<void*> timer = DefaultLoop().AddTimer(&seconds, &seconds, &seconds, [](void*) {}, nullptr);
							DefaultLoop().RemoveTimer(timer._value);
						}
						// Each worker asks for the exit, the first perhaps while others still add
						// timers, yet "workers done" may appear only once.
						DefaultLoop().Exit();
					});
			});
			RunInChild();
		},
		::testing::ExitedWithCode(0), "^workers done\n$");
}

} // namespace
} // namespace tarvo
