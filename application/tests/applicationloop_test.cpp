// The platform application of the main-thread loop, without the kernel. The
// loop ends the process, so each case runs in a child (a death test) and
// reports what it saw on standard error.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sys_linux/applicationloop.h"

namespace tarvo::platform
{
namespace
{

// What one child process saw. The counters are atomic because callbacks and worker threads could
// touch them together if the loop ran a callback on the wrong thread.
struct Seen
{
	std::atomic<int> _services{0};
	std::atomic<int> _offThread{0};
	std::atomic<int> _launches{0};
	// A global thread object: it must be joined before exit destroys it, since the destructor of a
	// joinable std::thread ends the process abnormally.
	std::thread _worker;
};

Seen seen;

void Count(void* /*context*/)
{
	seen._services.fetch_add(1);
	if (!IsApplicationLoopThread())
		seen._offThread.fetch_add(1);
}

void Launched(void* /*context*/)
{
	seen._launches.fetch_add(1);
}

void NoFiles(void*, const char* const*, Int) {}

// The terminate callback of most cases. It prints the line the death tests match, and main=1 shows
// that it ran on the loop's thread.
void Report(void* /*context*/)
{
	// Joined before the counters are read, so nothing the worker does can still change them.
	if (seen._worker.joinable())
		seen._worker.join();
	fprintf(stderr, "launches=%d services=%d offthread=%d main=%d\n", seen._launches.load(), seen._services.load(), seen._offThread.load(),
		int(IsApplicationLoopThread()));
}

void TerminateNow(void* /*context*/)
{
	RequestTerminate();
}

constexpr ApplicationDelegate REPORTING{&Launched, &NoFiles, &Report, nullptr};

class ApplicationLoopTest : public ::testing::Test
{
protected:
	// In this style the child starts the test program anew and runs the one test up to its death
	// statement, so `seen` begins at zero and no threads are carried over by a bare fork.
	ApplicationLoopTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ApplicationLoopTest, SignalsFromSeveralThreadsBeforeAServiceCostOneService)
{
	// Four threads signal 1000 times each and are joined before the loop runs, so 4000 signals
	// must collapse into one service. The one-shot timer ends the run after 0.05 s, which leaves
	// the loop time to serve the source first.
	EXPECT_EXIT(
		{
			LoopEntry* source = CreateLoopSource(&Count, nullptr);
			std::vector<std::thread> threads;
			for (int t = 0; t < 4; ++t)
				threads.emplace_back([source] {
					for (int i = 0; i < 1000; ++i)
						SignalLoopSource(source);
				});
			for (std::thread& thread : threads)
				thread.join();
			CreateLoopTimer(0.05, 0, &TerminateNow, nullptr);
			RunApplication(REPORTING);
		},
		::testing::ExitedWithCode(0), "launches=1 services=1 offthread=0 main=1");
}

TEST_F(ApplicationLoopTest, ATerminateFromAWorkerRunsTheCallbackOnTheMainThreadAfterTheLaunch)
{
	// The loop is prepared before the worker starts, because only then is the request sure to
	// succeed. It may arrive before RunApplication is entered, and launches=1 shows that the
	// launch callback still ran.
	EXPECT_EXIT(
		{
			PrepareApplicationLoop();
			seen._worker = std::thread([] { RequestTerminate(); });
			RunApplication(REPORTING);
		},
		::testing::ExitedWithCode(0), "launches=1 services=0 offthread=0 main=1");
}

TEST_F(ApplicationLoopTest, TerminateSignalsBecomeAnOrderlyTerminate)
{
	// Preparing blocks both signals, so the one sent by kill stays pending until the loop reads it
	// from the signalfd. Unblocked, its default action would kill the child and there would be no
	// exit status 0.
	for (const int signal : {SIGTERM, SIGHUP})
		EXPECT_EXIT(
			{
				PrepareApplicationLoop();
				kill(getpid(), signal);
				RunApplication(REPORTING);
			},
			::testing::ExitedWithCode(0), "launches=1 services=0 offthread=0 main=1")
			<< strsignal(signal);
}

TEST_F(ApplicationLoopTest, ASecondTerminateRequestRunsNoSecondTerminate)
{
	constexpr ApplicationDelegate once{&Launched, &NoFiles,
		[](void*) {
			// With the two requests made before the loop runs this is the third, made from inside
			// the terminate itself; the anchored pattern allows just one printed line.
			RequestTerminate();
			fprintf(stderr, "terminate\n");
		},
		nullptr};
	EXPECT_EXIT(
		{
			PrepareApplicationLoop();
			RequestTerminate();
			RequestTerminate();
			RunApplication(once);
		},
		::testing::ExitedWithCode(0), "^terminate\n$");
}

TEST_F(ApplicationLoopTest, TheTerminateCallbackMayEndTheProcessWithItsOwnStatus)
{
	// Exiting inside the callback comes before the loop's own exit(0), so the child ends with
	// status 3.
	constexpr ApplicationDelegate failing{&Launched, &NoFiles, [](void*) { std::exit(3); }, nullptr};
	EXPECT_EXIT(
		{
			PrepareApplicationLoop();
			RequestTerminate();
			RunApplication(failing);
		},
		::testing::ExitedWithCode(3), "");
}

TEST_F(ApplicationLoopTest, OpenedFilesReachTheDelegateOnTheMainThreadInOrder)
{
	constexpr ApplicationDelegate opening{&Launched,
		[](void*, const char* const* paths, Int count) {
			for (Int i = 0; i < count; ++i)
				fprintf(stderr, "[%s:%d]", paths[i], int(IsApplicationLoopThread()));
			// Requested only after the paths are printed; the terminate callback then adds the
			// newline that the pattern expects at the end.
			RequestTerminate();
		},
		[](void*) { fprintf(stderr, "\n"); }, nullptr};
	EXPECT_EXIT(
		{
			PrepareApplicationLoop();
			std::thread([] {
				// This array is gone once the thread is joined, which happens before the loop
				// runs, so the delegate can only be seeing copies. The 1 after each path marks the
				// loop's thread.
				const char* paths[] = {"/tmp/a b.txt", "/tmp/\xC3\xA9.txt"};
				PostOpenFiles(paths, 2);
			}).join();
			RunApplication(opening);
		},
		::testing::ExitedWithCode(0), "^\\[/tmp/a b.txt:1\\]\\[/tmp/.*.txt:1\\]\n$");
}

TEST_F(ApplicationLoopTest, TimersAndSourcesComeAndGoWhileTheLoopRuns)
{
	// The number of services depends on timing, so the pattern takes any number; what counts is
	// offthread=0 and an orderly end.
	EXPECT_EXIT(
		{
			LoopEntry* keeper = CreateLoopTimer(0, 0.001, &Count, nullptr);
			seen._worker = std::thread([keeper] {
				for (int i = 0; i < 200; ++i)
				{
					LoopEntry* timer = CreateLoopTimer(0, 0.0005, &Count, nullptr);
					LoopEntry* source = CreateLoopSource(&Count, nullptr);
					SignalLoopSource(source);
					// Gives the loop a chance to be serving these entries at the moment they are
					// destroyed.
					std::this_thread::yield();
					DestroyLoopEntry(source);
					DestroyLoopEntry(timer);
				}
				DestroyLoopEntry(keeper);
				// Requested last, so all entries are destroyed before Report joins this worker on
				// the loop's thread.
				RequestTerminate();
			});
			RunApplication(REPORTING);
		},
		::testing::ExitedWithCode(0), "launches=1 services=[0-9]+ offthread=0 main=1");
}

TEST_F(ApplicationLoopTest, ACallbackMayRemoveItsOwnTimer)
{
	EXPECT_EXIT(
		{
			static LoopEntry* self = nullptr;
			self = CreateLoopTimer(0, 0.001, [](void*) {
				Count(nullptr);
				// The timer repeats every 1 ms and the terminate comes 10 ms later, so a timer
				// that survived its own removal would push services above 1.
				DestroyLoopEntry(self);
				CreateLoopTimer(0.01, 0, &TerminateNow, nullptr);
			}, nullptr);
			RunApplication(REPORTING);
		},
		::testing::ExitedWithCode(0), "launches=1 services=1 offthread=0 main=1");
}

TEST_F(ApplicationLoopTest, DescriptorsThatCannotBeMadeFailTheCreationAndALaterCallTriesAgain)
{
	// The replacements are lifted one at a time. With both failing, the loop and the source cannot
	// be made; with eventfd restored, the timer still fails on timerfd; with all restored, the
	// same timer call succeeds. The loop never runs here, so the child ends itself with std::exit.
	EXPECT_EXIT(
		{
			const ApplicationLoopCalls saved = applicationLoopCalls;
			applicationLoopCalls._eventfd = [](unsigned int, int) {
				// Fails as the real call does, with -1 and errno set.
				errno = EMFILE;
				return -1;
			};
			applicationLoopCalls._timerfdCreate = [](int, int) {
				errno = EMFILE;
				return -1;
			};
			fprintf(stderr, "prepared=%d ", int(PrepareApplicationLoop()));
			fprintf(stderr, "source=%d ", int(CreateLoopSource(&Count, nullptr) != nullptr));
			applicationLoopCalls._eventfd = saved._eventfd;
			fprintf(stderr, "timer=%d ", int(CreateLoopTimer(1, 1, &Count, nullptr) != nullptr));
			applicationLoopCalls = saved;
			fprintf(stderr, "later=%d\n", int(CreateLoopTimer(1, 1, &Count, nullptr) != nullptr));
			std::exit(0);
		},
		::testing::ExitedWithCode(0), "prepared=0 source=0 timer=0 later=1");
}

} // namespace
} // namespace tarvo::platform
