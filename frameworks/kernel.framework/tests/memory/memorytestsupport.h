// Seams of the memory tests: a C heap that fails on chosen calls, a scope
// that restores the memory service hooks, and an observer that records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "memory/customallocatorlist.h"
#include "memory/largeblockcache.h"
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

// No custom allocator is listed.
inline bool CustomAllocatorListIsEmpty()
{
	const CustomAllocatorNode* head = &customAllocatorList.head;
	return head->next == head && head->previous == head;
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

// Sets g_memoryLargeBlockCache as the configuration would.
inline void SwitchLargeBlockCache(Bool on)
{
	std::atomic_ref<Bool>(g_memoryLargeBlockCache).store(on);
}

// Large blocks go straight back to the system while it lives, as with
// g_memoryLargeBlockCache=false; the cache starts empty.
class LargeBlockCacheOff
{
public:
	LargeBlockCacheOff() : _wasOn(g_memoryLargeBlockCache)
	{
		TrimLargeBlockCache(true);
		SwitchLargeBlockCache(false);
	}
	~LargeBlockCacheOff() { SwitchLargeBlockCache(_wasOn); }
	LargeBlockCacheOff(const LargeBlockCacheOff&) = delete;
	LargeBlockCacheOff& operator=(const LargeBlockCacheOff&) = delete;

private:
	Bool _wasOn;
};

// The C heap under the system allocator: the next `count` requests fail,
// and, with a ceiling, every request that would take the system allocator's
// used bytes above it.
class FaultHeap
{
public:
	FaultHeap()
	{
		failures.store(0);
		calls.store(0);
		ceiling.store(0);
		systemHeap = {&Malloc, &Calloc, &Realloc, defaultSystemHeap.Free};
	}

	static void FailNext(int count) { failures.store(count); }
	static void FailAbove(UInt usedBytes) { ceiling.store(usedBytes); }
	static int GetCalls() { return calls.load(); }

private:
	static bool Fail(size_t size)
	{
		calls.fetch_add(1);
		const UInt limit = ceiling.load();
		if (limit != 0 && Used() + size > limit)
			return true;
		int left = failures.load();
		while (left > 0)
			if (failures.compare_exchange_weak(left, left - 1))
				return true;
		return false;
	}
	static void* Malloc(size_t size) { return Fail(size) ? nullptr : defaultSystemHeap.Malloc(size); }
	static void* Calloc(size_t count, size_t size) { return Fail(count * size) ? nullptr : defaultSystemHeap.Calloc(count, size); }
	static void* Realloc(void* region, size_t size) { return Fail(size) ? nullptr : defaultSystemHeap.Realloc(region, size); }

	static inline std::atomic<int> failures{0};
	static inline std::atomic<int> calls{0};
	static inline std::atomic<UInt> ceiling{0};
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
