// LockedResourceMap on the kernel's condition variables: one creation per key
// however many jobs ask at once, remembered failures, cancelled waits, and
// removal that waits for a creation in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "implementation/jobs/conditionvariable_impl.h"
#include "tarvo/errorcreators.h"
#include "tarvo/testkit/waituntil.h"
#include "tarvo/utilities/locked_resource_map.h"
#include "thread/jobfixture.h"

namespace tarvo
{
namespace
{

namespace TS = ThreadServicesImpl;
using IntMap = LockedResourceMap<Int, Int>;

// Each asker blocks the thread it runs on, so the fixture passes one more than this number to
// JobFixture, leaving room for all sixteen at once.
constexpr Int ASKERS = 16;

class LockedResourceMapTest : public testing::JobFixture
{
protected:
	// The table is copied in the initializer list, before the body replaces four of its entries,
	// so the destructor can put the earlier functions back.
	LockedResourceMapTest() : JobFixture(ASKERS + 1), _savedVariables(conditionVariableInterfaceTable), _cancelled(threadCancelledErrorClass)
	{
		ConditionVariableInterfaceTable& table = conditionVariableInterfaceTable;
		table.Alloc = &ConditionVariableImpl::Alloc;
		table.Free = &ConditionVariableImpl::Free;
		table.Set = &ConditionVariableImpl::Set;
		table.Wait = &ConditionVariableImpl::Wait;
	}
	~LockedResourceMapTest() override
	{
		// Jobs are released while the kernel's condition variable functions are still installed;
		// the saved table returns only afterwards.
		for (test::TestJob* job : _jobs)
			Release(job);
		conditionVariableInterfaceTable = _savedVariables;
	}

	// Runs the action as a job on a worker of its own.
	test::TestJob* Run(std::function<void()> action)
	{
		// The action is copied into the job because the parameter is gone once Run returns. What
		// the action itself captures by reference must live until the job has finished.
		test::TestJob* job = MakeJob([action] {
			action();
			return nullptr;
		});
		_jobs.push_back(job);
		EXPECT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
		return job;
	}
	// The wait is bounded, so a job that hangs fails the expectation here instead of blocking the
	// test at this call.
	static void Finish(test::TestJob* job) { EXPECT_TRUE(TS::Wait(Record(job), 0, 20.0)); }

	// A value through the map: the value or -1, with the lock released either way.
	static Int Ask(IntMap& map, Int key, const std::function<ErrorMarker(Int&)>& create, ErrorMarker* error = nullptr)
	{
		// The adapter drops the key that the map passes, so the tests' creation functions only
		// fill in the value.
		const Result<Int*> found = map.FindOrCreate(key, [&](Int, Int& value) { return create(value); }, TARVO_SOURCE_LOCATION);
		if (error)
			*error = found._error;
		// A failed request returns without the lock, so unlocking here would release a lock this
		// caller does not hold.
		if (found._error)
			return -1;
		// The result points into the map, so the value is copied before Unlock; afterwards another
		// job may erase the node.
		const Int value = *found._value;
		map.Unlock();
		return value;
	}

	// A job whose creation of key runs until release is set, then gives value;
	// returns once the creation has begun.
	test::TestJob* HoldCreation(IntMap& map, Int key, Int value, std::atomic<bool>& release)
	{
		// Cleared before the job starts, so the wait below cannot be satisfied by an earlier
		// creation.
		_creating = false;
		// The key and value are copied because the job outlives this call. The map and release
		// stay references, so the caller must set release and finish the job before either goes
		// out of scope.
		test::TestJob* creator = Run([this, &map, key, value, &release] {
			Ask(map, key, [&](Int& made) {
				_creating = true;
				while (!release)
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				made = value;
				return ErrorMarker(nullptr);
			});
		});
		// After this wait the node exists and its creation is running, which is the state the
		// callers want to act on.
		EXPECT_TRUE(testkit::WaitUntil([&] { return _creating.load(); }));
		return creator;
	}

	std::atomic<bool> _creating{false};
	ConditionVariableInterfaceTable _savedVariables;
	// Built from the thread-cancelled error class, it records the calls made on such errors for
	// the cancellation test to inspect.
	testkit::RecordingErrorClass _cancelled;
	std::vector<test::TestJob*> _jobs;
};

TEST_F(LockedResourceMapTest, SixteenAskersOfOneKeyShareOneCreation)
{
	IntMap map;
	std::atomic<Int> creations{0};
	std::atomic<Int> results[ASKERS];
	std::atomic<bool> release{false};
	std::vector<test::TestJob*> askers;
	// The index is captured by value, as the loop changes it while earlier jobs are already
	// running.
	for (Int i = 0; i < ASKERS; ++i)
		askers.push_back(Run([&, i] {
			results[i] = Ask(map, 7, [&](Int& value) {
				++creations;
				// Held until every asker is on its way.
				while (!release)
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				value = 42;
				return ErrorMarker(nullptr);
			});
		}));
	// The pause gives the askers time to pile up on the unfinished node. The result does not
	// depend on it: an asker that comes later finds the finished 42 and creates nothing.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	release = true;
	for (test::TestJob* asker : askers)
		Finish(asker);
	EXPECT_EQ(creations.load(), 1);
	for (const auto& result : results)
		EXPECT_EQ(result.load(), 42);
	// GetMap exposes the map underneath, so it is read with the lock held.
	map.Lock();
	EXPECT_EQ(map.GetMap().GetCount(), 1);
	map.Unlock();
}

TEST_F(LockedResourceMapTest, AFailedCreationIsRememberedUntilTheNodeIsErased)
{
	IntMap map;
	// A plain integer is enough, since Ask runs on the test's own thread here.
	Int creations = 0;
	auto failing = [&](Int&) {
		++creations;
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	};
	ErrorMarker first = nullptr;
	ErrorMarker second = nullptr;
	EXPECT_EQ(Ask(map, 3, failing, &first), -1);
	EXPECT_EQ(Ask(map, 3, failing, &second), -1);
	ASSERT_TRUE(first && second);
	EXPECT_EQ(*first, *second) << "the stored error comes back, not a new one";
	EXPECT_TRUE(IsErrorOf(second, illegalStateErrorClass));
	EXPECT_EQ(creations, 1);
	EXPECT_FALSE(map.IsLocked());

	Int taken = 0;
	// Erasing a node that holds an error succeeds, and the next request for key 3 runs its
	// creation again.
	EXPECT_EQ(map.Erase(Int(3), taken, TARVO_SOURCE_LOCATION), nullptr);
	EXPECT_EQ(Ask(map, 3, [](Int& value) {
		value = 5;
		return ErrorMarker(nullptr);
	}),
		5);
	// Still one, because the successful creation is a different function that does not count.
	EXPECT_EQ(creations, 1);
	EXPECT_EQ(map.Erase(Int(3), taken, TARVO_SOURCE_LOCATION), nullptr);
	EXPECT_EQ(taken, 5) << "the erased value goes to the caller";
	EXPECT_EQ(map.Erase(Int(99), taken, TARVO_SOURCE_LOCATION), nullptr) << "an unknown key erases nothing";
}

TEST_F(LockedResourceMapTest, ANodeWithoutAWaitObjectIsDroppedSoTheNextRequestTriesAgain)
{
	IntMap map;
	Int creations = 0;
	auto create = [&](Int& value) {
		++creations;
		value = 1;
		return ErrorMarker(nullptr);
	};
	// With no condition variable to be had, the request must fail before the creation function is
	// called, which is why the counter stays at zero.
	conditionVariableInterfaceTable.Alloc = [](const SourceLocation*, Int) -> ConditionVariableObject* { return nullptr; };
	ErrorMarker error = nullptr;
	EXPECT_EQ(Ask(map, 4, create, &error), -1);
	EXPECT_TRUE(IsErrorOf(error, outOfMemoryErrorClass));
	EXPECT_EQ(creations, 0);
	EXPECT_FALSE(map.IsLocked());
	// Allocation works again from here, so the second request shows whether the failed node was
	// left behind.
	conditionVariableInterfaceTable.Alloc = &ConditionVariableImpl::Alloc;
	EXPECT_EQ(Ask(map, 4, create), 1) << "nothing was remembered";
	EXPECT_EQ(creations, 1);
}

TEST_F(LockedResourceMapTest, ACancelledWaiterGetsAThreadCancelledErrorWithItsLocationOnly)
{
	IntMap map;
	std::atomic<bool> release{false};
	test::TestJob* creator = HoldCreation(map, 1, 10, release);
	std::atomic<bool> waiting{false};
	ErrorMarker cancelled = nullptr;
	test::TestJob* waiter = Run([&] {
		waiting = true;
		Ask(map, 1, [](Int&) { return ErrorMarker(nullptr); }, &cancelled);
	});
	ASSERT_TRUE(testkit::WaitUntil([&] { return waiting.load(); }));
	// The flag is set just before Ask, so it proves only that the job has started. The pause lets
	// it reach the wait inside the map.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	TS::Cancel(Record(waiter));
	// The waiter is finished before release is set, so it must return through the cancellation and
	// not because the value became ready.
	Finish(waiter);
	release = true;
	Finish(creator);
	ASSERT_TRUE(cancelled && *cancelled);
	const testkit::RecordingError& record = testkit::RecordingErrorClass::Record(*cancelled);
	// Matching method tables show that the error belongs to the recording class standing in for
	// the thread-cancelled one.
	EXPECT_EQ(record._mtable, testkit::RecordingErrorClass::Record(_cancelled.GetDefaultError())._mtable);
	ASSERT_EQ(record._callCount, 1) << testkit::RecordingErrorClass::Describe(*cancelled);
	EXPECT_EQ(record._calls[0]._method, ErrorInterface::SET_LOCATION);
	// The value 10 comes from the held creation; the function passed here would leave the value
	// unset.
	EXPECT_EQ(Ask(map, 1, [](Int&) { return ErrorMarker(nullptr); }), 10) << "the creation went on without the waiter";
}

TEST_F(LockedResourceMapTest, ErasingWaitsForACreationInProgress)
{
	IntMap map;
	std::atomic<bool> release{false};
	test::TestJob* creator = HoldCreation(map, 2, 20, release);
	std::atomic<bool> erased{false};
	Int taken = 0;
	test::TestJob* eraser = Run([&] {
		EXPECT_EQ(map.Erase(Int(2), taken, TARVO_SOURCE_LOCATION), nullptr);
		erased = true;
	});
	// Gives the eraser time to reach the map. As the creation cannot end before release is set, a
	// slow eraser cannot make the next check fail.
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	EXPECT_FALSE(erased) << "the node of a running creation stays";
	release = true;
	Finish(creator);
	Finish(eraser);
	// Read only after the eraser has finished, so the job's write to taken is complete.
	EXPECT_EQ(taken, 20);
	map.Lock();
	EXPECT_EQ(map.GetMap().GetCount(), 0);
	map.Unlock();
}

} // namespace
} // namespace tarvo
