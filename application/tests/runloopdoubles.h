// Doubles for what the run loop stands on: condition variables on a mutex
// (counted blocks from the system table), a main-thread queue of functions,
// and observables that count their notifications and call their function
// observers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "observablecalls.h"
#include "tarvo/baseref.h"
#include "tarvo/countedblock.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/system.h"

namespace tarvo::runlooptest
{

// A set is remembered in a flag, so one that comes before the wait isn't lost: the next wait finds
// it and returns at once.
struct FakeCondition
{
	std::mutex _mutex;
	std::condition_variable _changed;
	bool _set = false;
	// When true, a wait that sees the set clears it, so one set lets one wait through. Otherwise
	// the flag stays on for good.
	bool _autoClear = false;
};

struct FakeQueue
{
	UInt _word = 0;
};

struct FakeObservable
{
	std::string _combiner;
	std::string _name;
	void* _owner = nullptr;
	bool _inverse = false;
	std::vector<std::pair<ErrorMarker (*)(void*), void*>> _observers;
	// The argument of each disconnectAll call, in call order.
	std::vector<bool> _disconnects;
};

// Installs the doubles; everything they made is freed when they go.
class RunLoopDoubles
{
public:
	// The three tables are copied before the body overwrites them, so that the destructor can put
	// them back. The entries are plain function pointers that can't capture this; they reach the
	// instance through current, which allows one instance at a time.
	RunLoopDoubles() : _savedConditions(conditionVariableInterfaceTable), _savedQueues(jobQueueInterfaceTable), _savedCalls(observableCalls)
	{
		current = this;
		conditionVariableInterfaceTable.Free = &FreeCondition;
		conditionVariableInterfaceTable.Alloc = [](const SourceLocation*, Int) { return current->MakeCondition(false); };
		conditionVariableInterfaceTable.AllocWithAutoClear = [](Bool autoClear, Int) { return current->MakeCondition(autoClear); };
		conditionVariableInterfaceTable.Set = &SetCondition;
		conditionVariableInterfaceTable.Wait = &WaitCondition;
		// Does nothing because the queue is a member of this object, not an allocated block.
		jobQueueInterfaceTable.Free = [](JobQueueObject*) {};
		jobQueueInterfaceTable.GetMainThreadQueue = [] { return reinterpret_cast<JobQueueObject*>(&current->_queue._word); };
		jobQueueInterfaceTable.ExecuteMainThreadJobs = &ExecuteJobs;
		// The owner is a bare int, as the tests only compare its address.
		observableCalls.createObserverObject = []() -> void* { return current->Make<int>(); };
		observableCalls.createObservable = [](const char* combiner) {
			FakeObservable* observable = current->Make<FakeObservable>();
			if (observable)
				observable->_combiner = combiner;
			return reinterpret_cast<ObservableObject*>(observable);
		};
		observableCalls.init = [](ObservableObject* observable, void* owner, const Id& name) -> ErrorMarker {
			Of(observable)->_owner = owner;
			Of(observable)->_name = name.GetCString();
			// Owner and name are recorded even when this is an error.
			return current->_initError;
		};
		observableCalls.setInverseNotification = [](ObservableObject* observable, Bool inverse) { Of(observable)->_inverse = inverse; };
		observableCalls.notify = &Notify;
		observableCalls.disconnectAll = [](ObservableObject* observable, Bool pass) { Of(observable)->_disconnects.push_back(pass); };
		observableCalls.addFunctionObserver = [](ObservableObject* observable, ErrorMarker (*function)(void*), void* data) -> ErrorMarker {
			Of(observable)->_observers.emplace_back(function, data);
			return nullptr;
		};
		observableCalls.releaseObject = &ReleaseObject;
	}

	~RunLoopDoubles()
	{
		conditionVariableInterfaceTable = _savedConditions;
		jobQueueInterfaceTable = _savedQueues;
		observableCalls = _savedCalls;
		current = nullptr;
	}

	static FakeObservable* Of(ObservableObject* observable) { return reinterpret_cast<FakeObservable*>(observable); }

	// Runs on the loop's thread at its next queue service.
	void Enqueue(std::function<void()> job)
	{
		std::lock_guard lock(_jobsMutex);
		_jobs.push_back(std::move(job));
	}

	std::atomic<int> _filterNotifications{0};
	std::atomic<int> _exitNotifications{0};
	std::atomic<int> _queueServices{0};
	// Goes up in Make and down in Destroy, so zero at a test's end means that each object made was
	// freed.
	std::atomic<int> _liveObjects{0};
	// What the notification of the exit observable gives.
	ErrorMarker _exitError = nullptr;
	ErrorMarker _initError = nullptr;
	// Alloc (not the auto-clear one) gives null.
	bool _failPlainCondition = false;
	// Called on the waiting thread with each wait's time, before it waits.
	std::function<void(Float64 seconds)> _beforeWait;
	// A wait that nothing has set returns at once, as if its time had passed.
	bool _waitsTimeOutAtOnce = false;

private:
	template <typename T>
	T* Make()
	{
		// Memory comes from the system table, so an allocator told to fail makes this return null,
		// which the callers pass on.
		void* block = systemMethodTable.AllocClear(Int(sizeof(T)), TARVO_SOURCE_LOCATION);
		if (!block)
			return nullptr;
		T* made = new (block) T();
		// One reference, as made objects carry.
		AddReference(made);
		std::lock_guard lock(_objectsMutex);
		_liveObjects.fetch_add(1);
		// Keeps the concrete type for Destroy, which gets only a void pointer.
		_destroyers[block] = [made] {
			made->~T();
			systemMethodTable.Free(made);
		};
		return made;
	}

	// A pointer without an entry, such as null or an object already destroyed, is ignored and
	// leaves the count alone.
	void Destroy(void* object)
	{
		std::function<void()> destroy;
		{
			std::lock_guard lock(_objectsMutex);
			auto found = _destroyers.find(object);
			if (found == _destroyers.end())
				return;
			destroy = std::move(found->second);
			// The entry goes before the memory is freed. In the other order, another thread could
			// get the same address from Make and lose its new entry here.
			_destroyers.erase(found);
			_liveObjects.fetch_sub(1);
		}
		destroy();
	}

	ConditionVariableObject* MakeCondition(bool autoClear)
	{
		if (!autoClear && _failPlainCondition)
			return nullptr;
		FakeCondition* condition = Make<FakeCondition>();
		if (condition)
			condition->_autoClear = autoClear;
		return reinterpret_cast<ConditionVariableObject*>(condition);
	}

	static void FreeCondition(ConditionVariableObject* object) { current->Destroy(object); }

	static Bool SetCondition(ConditionVariableObject* object)
	{
		auto* condition = reinterpret_cast<FakeCondition*>(object);
		std::lock_guard lock(condition->_mutex);
		// Set under the mutex, so the change can't fall between a waiter's check of the flag and
		// its sleep, where the wake-up would be missed.
		condition->_set = true;
		condition->_changed.notify_all();
		return true;
	}

	static Bool WaitCondition(ConditionVariableObject* object, const Float64* seconds, Int32)
	{
		// Runs before the mutex is taken because the hook may set this very condition, which would
		// deadlock on the lock.
		if (current->_beforeWait)
			current->_beforeWait(*seconds);
		auto* condition = reinterpret_cast<FakeCondition*>(object);
		std::unique_lock lock(condition->_mutex);
		const auto limit = std::chrono::duration<double>(current->_waitsTimeOutAtOnce ? 0.0 : std::min(*seconds, 1.0e6));
		// The flag is checked before any sleep, so even with a limit of 0.0 a condition already
		// set gives true; only an unset one times out.
		const bool set = condition->_changed.wait_for(lock, limit, [&] { return condition->_set; });
		if (set && condition->_autoClear)
			condition->_set = false;
		return set;
	}

	static Int ExecuteJobs(JobQueueObject*, const Float64*)
	{
		// Counts the service even if the queue is empty.
		current->_queueServices.fetch_add(1);
		std::vector<std::function<void()>> jobs;
		{
			std::lock_guard lock(current->_jobsMutex);
			// Taking the whole list lets jobs run without the lock, so a job may call Enqueue.
			// With two jobs of which one enqueues a third, this returns 2 and the third waits for
			// the next service.
			jobs.swap(current->_jobs);
		}
		for (auto& job : jobs)
			job();
		return Int(jobs.size());
	}

	static NotifyResult Notify(ObservableObject* observable, void* message)
	{
		FakeObservable* fake = Of(observable);
		// The name given at init selects the kind; any other name counts as the exit observable.
		if (fake->_name == "ObservableFilterSystemMessage")
		{
			current->_filterNotifications.fetch_add(1);
			return {nullptr, message != nullptr, false};
		}
		current->_exitNotifications.fetch_add(1);
		for (auto& [function, data] : fake->_observers)
			function(data);
		// The error comes from _exitError, whatever the observers returned.
		return {current->_exitError, false, false};
	}

	static void ReleaseObject(void* object)
	{
		// The object goes only when DropReference reports true, so a test holding its own
		// reference can still read the fake after the loop has let go.
		if (DropReference(object))
			current->Destroy(object);
	}

	// Null outside an instance's lifetime, so the installed functions must not be called then.
	inline static RunLoopDoubles* current = nullptr;
	ConditionVariableInterfaceTable _savedConditions;
	JobQueueInterfaceTable _savedQueues;
	ObservableCalls _savedCalls;
	FakeQueue _queue;
	// Guards _destroyers. It is never held together with _jobsMutex, so the two have no locking
	// order.
	std::mutex _objectsMutex;
	std::map<void*, std::function<void()>> _destroyers;
	std::mutex _jobsMutex;
	std::vector<std::function<void()>> _jobs;
};

} // namespace tarvo::runlooptest
