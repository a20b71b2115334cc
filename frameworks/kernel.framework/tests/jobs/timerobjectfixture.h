// Timer objects with recording observables, a run loop that either keeps no
// timers (answers {no error, 0}) or keeps them for the test to tick on the
// main thread, and a settable host clock.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "implementation/jobs/timer_impl.h"
#include "thread/jobfixture.h"

namespace tarvo::testing
{

// An observable that keeps its name, owner, notifications and disconnect passes.
struct RecordingObservable
{
	std::string name;
	void* owner = nullptr;
	std::mutex lock;
	std::vector<std::vector<Float64>> notifications;
	std::vector<Bool> disconnects;

	size_t Count()
	{
		std::lock_guard<std::mutex> guard(lock);
		return notifications.size();
	}
	std::vector<std::vector<Float64>> Notifications()
	{
		std::lock_guard<std::mutex> guard(lock);
		return notifications;
	}
};

// A run loop timer kept by the fake loop.
struct KeptTimer
{
	Float64 interval = 0;
	Float64 delay = 0;
	void (*tick)(void*) = nullptr;
	void* data = nullptr;
	Bool removed = false;
};

class TimerObjectFixture : public JobFixture
{
protected:
	TimerObjectFixture() : _savedCalls(timerObservableCalls), _savedAdd(runLoopTable.AddTimer), _savedRemove(runLoopTable.RemoveTimer)
	{
		current = this;
		timerObservableCalls = {&CreateObservable, &CreateOwner, &Init, &Notify, &DisconnectAll, &ReleaseBlock};
		runLoopTable.AddTimer = &AddTimer;
		runLoopTable.RemoveTimer = &RemoveTimer;
	}

	~TimerObjectFixture() override
	{
		EXPECT_EQ(_liveBlocks.load(), 0) << "observables and owners are released";
		internal::EnableCoreTimers();
		timerObservableCalls = _savedCalls;
		runLoopTable.AddTimer = _savedAdd;
		runLoopTable.RemoveTimer = _savedRemove;
		current = nullptr;
	}

	TimerObject* NewTimer() { return TimerImpl::Alloc(TARVO_SOURCE_LOCATION, 0); }
	static void ReleaseTimer(TimerObject* timer) { ReleaseTimerState(reinterpret_cast<TimerState*>(timer)); }

	static RecordingObservable* Observable(ObservableObject* observable) { return reinterpret_cast<RecordingObservable*>(observable); }
	RecordingObservable* Started(TimerObject* timer) { return Observable(reinterpret_cast<TimerState*>(timer)->started); }
	RecordingObservable* Finished(TimerObject* timer) { return Observable(reinterpret_cast<TimerState*>(timer)->finished); }
	RecordingObservable* Overload(TimerObject* timer) { return Observable(reinterpret_cast<TimerState*>(timer)->overload); }

	// Serves the main thread's queue until `done` holds (about ten seconds at most).
	template <typename CONDITION>
	static bool ServeMainQueueUntil(CONDITION done)
	{
		const Float64 all = NO_TIMEOUT;
		return testkit::WaitUntil([&] {
			JobQueueImpl::ExecuteMainThreadJobs(MainThreadHandle(), &all);
			return done();
		});
	}

	// How the fake run loop answers AddTimer: keep the timer, or answer {no error, 0}.
	Bool _keepTimers = false;
	ErrorMarker _addError = nullptr;
	std::vector<KeptTimer> _kept;
	// Observable initialisations that fail, by name.
	std::string _failingInit;
	// Released on whichever thread drops a timer's last reference.
	std::atomic<Int> _liveBlocks{0};

private:
	static void* NewBlock(size_t size)
	{
		void* block = systemMethodTable.Alloc(Int(size), nullptr);
		AddReference(block);
		++current->_liveBlocks;
		return block;
	}

	static ObservableObject* CreateObservable()
	{
		return reinterpret_cast<ObservableObject*>(new (NewBlock(sizeof(RecordingObservable))) RecordingObservable());
	}
	static void* CreateOwner()
	{
		void* owner = NewBlock(sizeof(Int));
		current->_owners.insert(owner);
		return owner;
	}
	static ErrorMarker Init(ObservableObject* observable, void* owner, const Id& name)
	{
		RecordingObservable* recording = Observable(observable);
		recording->name.assign(name.GetCString(), size_t(name.GetLength()));
		recording->owner = owner;
		if (recording->name == current->_failingInit)
			return PrivateGetNullReturnError(0);
		return nullptr;
	}
	static ErrorMarker Notify(ObservableObject* observable, const Float64* values, Int count)
	{
		RecordingObservable* recording = Observable(observable);
		std::lock_guard<std::mutex> guard(recording->lock);
		recording->notifications.emplace_back(values, values + count);
		return nullptr;
	}
	static void DisconnectAll(ObservableObject* observable, Bool notifyPass) { Observable(observable)->disconnects.push_back(notifyPass); }
	static void ReleaseBlock(void* object)
	{
		if (!DropReference(object))
			return;
		TimerObjectFixture* fixture = current;
		// Owners are plain words; observables carry their record.
		if (fixture->_owners.erase(object) == 0)
			static_cast<RecordingObservable*>(object)->~RecordingObservable();
		systemMethodTable.Free(object);
		// Counted last: a test that sees no live block may end the fixture.
		--fixture->_liveBlocks;
	}

	static Result<void*> AddTimer(const Float64* interval, const Float64* delay, const Float64*, void (*tick)(void*), void* data)
	{
		if (current->_addError)
			return {current->_addError, nullptr};
		if (!current->_keepTimers)
			return {nullptr, nullptr};
		current->_kept.push_back({*interval, *delay, tick, data, false});
		return {nullptr, reinterpret_cast<void*>(current->_kept.size())};
	}
	static void RemoveTimer(void* handle) { current->_kept[reinterpret_cast<UInt>(handle) - 1].removed = true; }

	static inline TimerObjectFixture* current = nullptr;
	std::set<void*> _owners;
	TimerObservableCalls _savedCalls;
	decltype(runLoopTable.AddTimer) _savedAdd;
	decltype(runLoopTable.RemoveTimer) _savedRemove;
};

} // namespace tarvo::testing
