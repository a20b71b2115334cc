// Seams of the memory tests: a C heap that fails on chosen calls, a scope
// that restores the memory service hooks, and an observer that records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "memory/memoryglobals.h"
#include "memory/memoryhooks.h"
#include "memory/memorynotification.h"
#include "memory/systemallocator.h"

namespace tarvo::test
{

// Restores the service hooks and the C heap when it goes.
class HookScope
{
public:
	HookScope() : _hooks(memoryServiceHooks), _heap(systemHeap) {}
	~HookScope()
	{
		memoryServiceHooks = _hooks;
		systemHeap = _heap;
	}
	HookScope(const HookScope&) = delete;
	HookScope& operator=(const HookScope&) = delete;

private:
	MemoryServiceHooks _hooks;
	SystemHeap _heap;
};

// The bytes the allocators hold in use now.
inline UInt Used()
{
	return memoryCounter.used.load();
}

// Starts the memory set-up once per process, with a tick timer that never
// fires: the model "release", or "debug" when asked.
inline void StartMemoryWithoutTick(Bool debug = false)
{
	if (IsMemoryStarted())
		return;
	HookScope scope;
	memoryServiceHooks.StartCoreTimer = [](CoreTimerHandle*, void (*)(CoreTimerHandle*), Float64, Float64, Float64) { return true; };
	ASSERT_TRUE(InitMemoryGlobals(debug, false));
}

// The C heap under the system allocator: the next `count` requests fail.
class FaultHeap
{
public:
	FaultHeap()
	{
		failures.store(0);
		calls.store(0);
		systemHeap = {&Malloc, &Calloc, &Realloc, defaultSystemHeap.Free};
	}

	static void FailNext(int count) { failures.store(count); }
	static int GetCalls() { return calls.load(); }

private:
	static bool Fail()
	{
		calls.fetch_add(1);
		int left = failures.load();
		while (left > 0)
			if (failures.compare_exchange_weak(left, left - 1))
				return true;
		return false;
	}
	static void* Malloc(size_t size) { return Fail() ? nullptr : defaultSystemHeap.Malloc(size); }
	static void* Calloc(size_t count, size_t size) { return Fail() ? nullptr : defaultSystemHeap.Calloc(count, size); }
	static void* Realloc(void* region, size_t size) { return Fail() ? nullptr : defaultSystemHeap.Realloc(region, size); }

	static inline std::atomic<int> failures{0};
	static inline std::atomic<int> calls{0};
	HookScope _scope;
};

// A shared record of what happened, in order.
class EventLog
{
public:
	void Add(const std::string& event)
	{
		std::lock_guard<std::mutex> guard(_mutex);
		_events.push_back(event);
	}
	std::vector<std::string> Take()
	{
		std::lock_guard<std::mutex> guard(_mutex);
		std::vector<std::string> events;
		events.swap(_events);
		return events;
	}

private:
	std::mutex _mutex;
	std::vector<std::string> _events;
};

// Records its signals as "<name>(<value>)".
struct RecordingObserver : MemoryObserver
{
	RecordingObserver(EventLog& log, std::string name) : log(log), name(std::move(name))
	{
		notify = [](MemoryObserver* self, Int value) {
			auto* me = static_cast<RecordingObserver*>(self);
			me->log.Add(me->name + "(" + std::to_string(value) + ")");
		};
	}
	EventLog& log;
	std::string name;
};

// The exact line of a critical message with location: "CRITICAL: <text> [<file>(<line>)]".
inline bool IsCriticalLine(const std::string& output, const std::string& text, const std::string& file)
{
	const std::string head = "CRITICAL: " + text + " [" + file + "(";
	if (output.compare(0, head.size(), head) != 0 || output.size() < head.size() + 4)
		return false;
	const std::string tail = output.substr(head.size());
	const size_t close = tail.find(")]\n");
	if (close == std::string::npos || close == 0 || close + 3 != tail.size())
		return false;
	return tail.find_first_not_of("0123456789") == close;
}

// Captures what `action` prints.
template <typename ACTION>
std::string Capture(ACTION action)
{
	::testing::internal::CaptureStdout();
	action();
	return ::testing::internal::GetCapturedStdout();
}

} // namespace tarvo::test
