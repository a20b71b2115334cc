// Seams of the thread-system tests: a host clock in slot 10 that tests set or
// let run on CLOCK_MONOTONIC, and job objects whose runs count into atomics.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <string>
#include <ctime>
#include <functional>
#include <new>

#include "tarvo/countedblock.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/testkit/waituntil.h"
#include "thread/corejob.h"
#include "thread/jobinterface.h"

namespace tarvo::test
{

// Stress runs are made smaller under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool UNDER_THREAD_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool UNDER_THREAD_SANITIZER = true;
#else
inline constexpr bool UNDER_THREAD_SANITIZER = false;
#endif
#else
inline constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

// Slot 10: the monotonic clock, or a fixed time while one is set.
class TestHostClock
{
public:
	TestHostClock() : _saved(systemMethodTable.GetHostTime)
	{
		fixed.store(-1);
		systemMethodTable.GetHostTime = &Now;
	}
	// Gives back the clock it replaced, so that later tests in the same
	// process still have one.
	~TestHostClock() { systemMethodTable.GetHostTime = _saved; }
	TestHostClock(const TestHostClock&) = delete;
	TestHostClock& operator=(const TestHostClock&) = delete;

	static void Set(Float64 seconds) { fixed.store(seconds); }
	static void Run() { fixed.store(-1); }

	static Float64 Monotonic()
	{
		timespec now{};
		clock_gettime(CLOCK_MONOTONIC, &now);
		return Float64(now.tv_sec) + Float64(now.tv_nsec) * 1e-9;
	}

private:
	static Float64 Now()
	{
		const Float64 time = fixed.load();
		return time >= 0 ? time : Monotonic();
	}
	static inline std::atomic<Float64> fixed{-1};
	decltype(systemMethodTable.GetHostTime) _saved;
};

// A job object with the job layout; its run counts and calls an optional action.
struct TestJob
{
	JobInterface base;
	std::atomic<Int>* runs;
	std::atomic<Int>* destroyed;
	std::function<ErrorInterface*()> action;
	const char* name;
	UInt flags;

	static const JobOperations operations;

	// One strong reference, held by the caller.
	static TestJob* Make(std::atomic<Int>* runs, std::atomic<Int>* destroyed = nullptr, std::function<ErrorInterface*()> action = {})
	{
		void* block = systemMethodTable.Alloc(sizeof(TestJob), nullptr);
		auto* job = new (block) TestJob{{nullptr, &operations, {nullptr}}, runs, destroyed, std::move(action), "TestJob", 0};
		AddReference(job);
		return job;
	}
	JobInterface* Interface() { return &base; }
};

inline const JobOperations TestJob::operations{
	[](JobInterface* job) -> void* {
		auto* self = reinterpret_cast<TestJob*>(job);
		if (self->destroyed)
			self->destroyed->fetch_add(1);
		self->~TestJob();
		return self;
	},
	[](JobInterface* job, Int) -> ErrorInterface* {
		// Counted after the action, so a waiter that sees the count sees its effects.
		auto* self = reinterpret_cast<TestJob*>(job);
		ErrorInterface* result = self->action ? self->action() : nullptr;
		if (self->runs)
			self->runs->fetch_add(1);
		return result;
	},
	[](JobInterface* job, JOBINFORMATION what) -> UInt {
		auto* self = reinterpret_cast<TestJob*>(job);
		return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>(self->name) : self->flags;
	},
};

} // namespace tarvo::test

namespace tarvo::test
{

// A pointer as printf's %p writes it.
inline std::string PointerText(const void* pointer)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%p", pointer);
	return text;
}

} // namespace tarvo::test
