// Seams of the core-timer tests: a log of firings per handle that callbacks
// without captures write into, and threads that carry a core-thread record.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "sys_linux/timerqueue.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "thread/corethread.h"
#include "thread/coretimer.h"
#include "thread/threadtestsupport.h"

namespace tarvo::test
{

struct Firing
{
	CoreTimerHandle* handle;
	Float64 at;
};

class FiringLog
{
public:
	FiringLog() { current.store(this); }
	// A stop from a plain thread does not wait for a running callback, so a
	// firing may still be writing into the log: it waits for that firing.
	~FiringLog()
	{
		current.store(nullptr);
		while (recording.load() != 0)
			std::this_thread::yield();
	}
	FiringLog(const FiringLog&) = delete;
	FiringLog& operator=(const FiringLog&) = delete;

	// A core-timer callback that notes its handle and the time.
	static void Record(CoreTimerHandle* handle)
	{
		recording.fetch_add(1);
		if (FiringLog* log = current.load())
			log->Add(handle);
		recording.fetch_sub(1);
	}

	void Add(CoreTimerHandle* handle)
	{
		std::lock_guard<std::mutex> guard(_mutex);
		_firings.push_back({handle, MonotonicSeconds()});
	}

	std::vector<Firing> Take()
	{
		std::lock_guard<std::mutex> guard(_mutex);
		return _firings;
	}

	// The times of the handle's firings.
	std::vector<Float64> TimesOf(const CoreTimerHandle* handle)
	{
		std::vector<Float64> times;
		for (const Firing& firing : Take())
			if (firing.handle == handle)
				times.push_back(firing.at);
		return times;
	}

	Int CountOf(const CoreTimerHandle* handle) { return Int(TimesOf(handle).size()); }

private:
	static inline std::atomic<FiringLog*> current{nullptr};
	static inline std::atomic<Int> recording{0};
	std::mutex _mutex;
	std::vector<Firing> _firings;
};

inline void SleepSeconds(Float64 seconds)
{
	std::this_thread::sleep_for(std::chrono::duration<Float64>(seconds));
}

// The record of a core thread (one the thread system made), carried by the
// threads a test starts through it.
class CoreThreadRecord
{
public:
	CoreThreadRecord()
	{
		EXPECT_TRUE(CreateCurrentThreadKey());
		_record = NewCoreThread(nullptr, nullptr, 0, THREADPRIORITY_DEFAULT);
		EXPECT_NE(_record, nullptr);
	}
	~CoreThreadRecord()
	{
		ReleaseCoreThread(_record);
		DeleteCurrentThreadKey();
	}
	CoreThreadRecord(const CoreThreadRecord&) = delete;
	CoreThreadRecord& operator=(const CoreThreadRecord&) = delete;

	template <typename F>
	std::thread Run(F body)
	{
		return std::thread([this, body] {
			SetCurrentCoreThread(_record);
			body();
			SetCurrentCoreThread(nullptr);
		});
	}

private:
	testkit::TestSystemMethodTable _table;
	CoreThread* _record = nullptr;
};

} // namespace tarvo::test
