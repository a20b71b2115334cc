// Observables under threads: notifications while observers connect and
// disconnect, two threads composing one class, and function objects read
// while their observer objects die.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "observables/observabletestmodel.h"
#include "tarvo/baseref.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::observabletest
{
namespace
{

// Counts the calls of all functions made below, on whichever thread they run. It is global, so a
// test has to reset it.
std::atomic<Int> callCount{0};

void Counting(DataResult&, DelegateBase&, const NotifyArguments&)
{
	// Relaxed order is enough: only the total matters, and it is read after the threads were
	// joined.
	callCount.fetch_add(1, std::memory_order_relaxed);
}

class ObservableConcurrencyTest : public ObservableFixture
{
public:
	// Returns a function object with one reference, which the caller has to release.
	FunctionBaseObject* CountingFunction()
	{
		FunctionBaseObject* function = NewFunction();
		DelegateBase callable;
		EXPECT_EQ(function->Init(&Counting, callable), nullptr);
		return function;
	}
};

TEST_F(ObservableConcurrencyTest, NotificationsRunWhileObserversComeAndGo)
{
	constexpr Int ROUNDS = 2000;
	ObserverObject* owner = NewObserverObject();
	ObservableObject* observable = NewObservable(COMBINER::RUN_ALL);
	ASSERT_EQ(observable->Init(owner, Id("Busy")), nullptr);
	FunctionBaseObject* steady = CountingFunction();
	ASSERT_EQ(observable->AddObserver(nullptr, steady), nullptr);
	std::vector<FunctionBaseObject*> changing;
	for (Int i = 0; i < 4; ++i)
		changing.push_back(CountingFunction());
	callCount = 0;

	std::atomic<Bool> done{false};
	std::vector<std::thread> notifiers;
	std::atomic<Int> notifications{0};
	for (Int t = 0; t < 2; ++t)
		notifiers.emplace_back([&] {
			while (!done.load())
			{
				DataResult result;
				observable->Notify(result, {});
				EXPECT_EQ(result._error, nullptr);
				// Counted after Notify has returned, when the steady observer has already been
				// called, so the number of calls cannot fall behind the number of notifications.
				notifications.fetch_add(1);
			}
		});
	for (Int round = 0; round < ROUNDS; ++round)
	{
		// Every fifth function object is held by the list alone: it dies with
		// its removal, or at the end of the notifications that may call it.
		const Bool listOnly = round % 5 == 4;
		// Rounds 4, 9, 14 and so on use a new function object; the others take one of the four
		// lasting ones in turn.
		FunctionBaseObject* function = listOnly ? CountingFunction() : changing[size_t(round % 4)];
		ASSERT_EQ(observable->AddObserver(nullptr, function), nullptr);
		// Must come after AddObserver, which leaves the list as the only holder.
		if (listOnly)
			ReleaseObjectRef(function);
		// Changes the direction in the middle of the traffic: round 0 turns it on, round 3 off,
		// round 6 on again.
		if (round % 3 == 0)
			observable->SetInverseNotification(round % 2 == 0);
		ASSERT_EQ(observable->RemoveObserver(function), nullptr);
	}
	done = true;
	for (std::thread& thread : notifiers)
		thread.join();
	EXPECT_GE(callCount.load(), notifications.load()) << "the steady observer is called every time";
	EXPECT_EQ(observable->GetObserverCount(), 1);

	// The flag selects the kind of observable that is affected, so both passes are made, as in the
	// other observable tests.
	observable->_intDisconnectAll(nullptr, false);
	observable->_intDisconnectAll(nullptr, true);
	ReleaseObjectRef(observable);
	ReleaseObjectRef(steady);
	for (FunctionBaseObject* function : changing)
		ReleaseObjectRef(function);
	ReleaseObjectRef(owner);
}

TEST_F(ObservableConcurrencyTest, TwoThreadsComposingOneClassKeepOne)
{
	for (Int round = 0; round < 50; ++round)
	{
		// Emptied in each round so that neither thread finds a finished class and both have to
		// compose one.
		ObservableStaticImpl::ClearClassCache();
		ASSERT_EQ(ObservableStaticImpl::ReserveClassCache(), nullptr);
		ClassImpl* seen[2] = {};
		testkit::RunTogether(
			[&](int index) {
				// Each thread writes a slot of its own, so the results need no lock.
				seen[index] = ObservableStaticImpl::CreateObservable(Id(OBSERVABLE_CLASS_ID), _observableClass, GetCombinerComponent(COMBINER::BOOL_OR));
			},
			2);
		ASSERT_NE(seen[0], nullptr);
		EXPECT_EQ(seen[0], seen[1]);
		EXPECT_EQ(seen[0], ObservableStaticImpl::CreateObservable(Id(OBSERVABLE_CLASS_ID), _observableClass, GetCombinerComponent(COMBINER::BOOL_OR)));
	}
}

TEST_F(ObservableConcurrencyTest, FunctionObjectsAreReadWhileTheirObserversDie)
{
	for (Int round = 0; round < 200; ++round)
	{
		FunctionBaseObject* function = CountingFunction();
		ObserverObject* owner = NewObserverObject();
		ObserverObject* observer = NewObserverObject();
		function->Set(owner, observer);
		testkit::RunTogether(
			[&](int index) {
				if (index == 0)
				{
					// Drops the only reference the test holds, while the other thread may be
					// turning its weak reference into a strong one.
					ReleaseObjectRef(observer);
					return;
				}
				// Null once it died, never a reference to a dying object.
				if (ObserverObject* strong = function->GetObserver())
					ReleaseObjectRef(strong);
			},
			2);
		EXPECT_EQ(function->GetObserver(), nullptr);
		// The raw address outlives the object; it may be compared but not dereferenced.
		EXPECT_EQ(function->GetObserverPointer(), observer);
		ReleaseObjectRef(owner);
		ReleaseObjectRef(function);
	}
}

} // namespace
} // namespace tarvo::observabletest
