/*
 * Checks a single observable: the order in which it calls its observers, what changes in the
 * middle of a notification do, which errors it reports, and what its owner and the observer
 * objects learn. Each test starts with an observable that already has an owner, connects scripted
 * observers that log their names, and compares the log, reference counts and observer count.
 * Observables have to be disconnected before their owner is released, which the fixture's cleanup
 * takes care of. Some tests make the allocator fail or reach into a component to bring about
 * states that ordinary calls do not produce.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "observables/recordingobservers.h"
#include "tarvo/baseref.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::observabletest
{
namespace
{

class ObservableTest : public ObservableFixture
{
public:
	void SetUp() override
	{
		_owner = NewObserverObject();
		_observable = NewObservable(COMBINER::RUN_ALL);
		ASSERT_EQ(_observable->Init(_owner, Id("Tested")), nullptr);
	}

	// Observables go first, because disconnecting may still notify the owner and reach observer
	// objects. Those objects, the owner and the recorder follow.
	void TearDown() override
	{
		for (ObservableObject* observable : _observables)
			Drop(observable);
		// Both checks for null cover a SetUp that stopped early.
		if (_observable)
			Drop(_observable);
		for (ObserverObject* object : _objects)
			ReleaseObjectRef(object);
		if (_owner)
			ReleaseObjectRef(_owner);
		_observers.reset();
		ObservableFixture::TearDown();
	}

	// Disconnects the observable as owners do, then lets it go.
	static void Drop(ObservableObject* observable)
	{
		// Each pass acts on one kind of observable and leaves the other alone, so both are needed
		// when the kind is not known.
		observable->_intDisconnectAll(nullptr, false);
		observable->_intDisconnectAll(nullptr, true);
		ReleaseObjectRef(observable);
	}

	RecordingObservers& Observers() { return *_observers; }

	// Records the owner's connect and disconnect notifications into _events.
	void WatchOwner(ObserverObject* owner)
	{
		// Each of the two calls returns a reference, which the loop gives back once the watcher is
		// connected.
		for (auto [kind, observable] : {std::pair{"connect", owner->ObserverConnectNotify()}, {"disconnect", owner->ObserverDisconnectNotify()}})
		{
			FunctionBaseObject* watcher = Observers().Make(kind, Nothing());
			ASSERT_EQ(observable->AddObserver(nullptr, watcher), nullptr);
			_watched.push_back({kind, &Observers()._scripts.back()});
			ReleaseObjectRef(observable);
		}
		// Connecting the second watcher may itself be reported to the first, so the recording
		// starts again from empty.
		Observers()._log.clear();
		for (auto& watched : _watched)
			watched.second->_arguments.clear();
	}

	// The notifications the owner saw, as "kind name" with the addresses.
	std::vector<std::string> Events()
	{
		std::vector<std::string> events;
		// Each notification adds three arguments, the owner, the name and the observer, so the
		// name sits at i + 1. Six arguments give two events, from entries 1 and 4. Events are
		// grouped by kind, so the result does not show which kind came first.
		for (auto& [kind, script] : _watched)
			for (size_t i = 0; i + 3 <= script->_arguments.size(); i += 3)
				events.push_back(std::string(kind) + " " + script->_arguments[i + 1]);
		return events;
	}

	ObserverObject* _owner = nullptr;
	ObservableObject* _observable = nullptr;
	std::vector<ObservableObject*> _observables;
	std::vector<ObserverObject*> _objects;
	// Points into the recorder's scripts, so the entries must not be used after _observers is
	// reset.
	std::vector<std::pair<const char*, RecordingObservers::Script*>> _watched;
	std::unique_ptr<RecordingObservers> _observers = std::make_unique<RecordingObservers>(*this);
};

TEST_F(ObservableTest, ObserversAreCalledInConnectionOrderOrReversed)
{
	for (const char* name : {"A", "B", "C"})
		Observers().Connect(_observable, name, Nothing());
	DataResult result;
	_observable->Notify(result, {});
	// The direction is a setting of the observable and does not reorder the list; the log below
	// holds both runs one after the other.
	_observable->SetInverseNotification(true);
	_observable->Notify(result, {});
	EXPECT_EQ(Observers()._log, (std::vector<std::string>{"A", "B", "C", "C", "B", "A"}));
}

TEST_F(ObservableTest, ChangesDuringANotificationShowFromTheNextOne)
{
	Observers().Connect(_observable, "A", Nothing());
	FunctionBaseObject* b = Observers().Connect(_observable, "B", Nothing());
	FunctionBaseObject* late = Observers().Make("late", Nothing());
	// A removes B and adds "late" while the notification runs.
	Observers()._scripts[0]._action = [this, b, late, done = false]() mutable {
		if (!std::exchange(done, true))
		{
			EXPECT_EQ(_observable->RemoveObserver(b), nullptr);
			EXPECT_EQ(_observable->AddObserver(nullptr, late), nullptr);
		}
	};
	DataResult result;
	_observable->Notify(result, {});
	// The running notification works on the observers it started with: B is still called although
	// it was removed, and "late" is not.
	EXPECT_EQ(Observers()._log, (std::vector<std::string>{"A", "B"}));
	Observers()._log.clear();
	_observable->Notify(result, {});
	EXPECT_EQ(Observers()._log, (std::vector<std::string>{"A", "late"}));
}

// A notification holds no references of its own: entries removed while it
// runs keep theirs until it ends, unseen by notifications that start meanwhile.
TEST_F(ObservableTest, EntriesRemovedDuringANotificationLiveUntilItEnds)
{
	constexpr UInt ONE = CountedBlockHeader::COUNT_STEP;
	for (const Bool disconnectAll : {false, true})
	{
		SCOPED_TRACE(disconnectAll ? "disconnect all" : "remove each");
		Observers()._log.clear();
		FunctionBaseObject* first = Observers().Connect(_observable, "A", Nothing());
		// More than are let go at a time at the notification's end.
		std::vector<FunctionBaseObject*> others;
		for (Int i = 0; i < 10; ++i)
			others.push_back(Observers().Connect(_observable, std::to_string(i), Nothing()));
		// Each round adds eleven scripts, A and ten others, and the scripts of the first round
		// stay. Counting back 11 therefore finds this round's A: index 0 of 11, then index 11 of
		// 22.
		Observers()._scripts[Observers()._scripts.size() - 11]._action = [&, done = false]() mutable {
			// The nested notification below calls A again when A is still connected; without this
			// guard it would recurse.
			if (std::exchange(done, true))
				return;
			if (disconnectAll)
				_observable->_intDisconnectAll(nullptr, false);
			else
				for (FunctionBaseObject* other : others)
					EXPECT_EQ(_observable->RemoveObserver(other), nullptr);
			EXPECT_TRUE(IsOfClass(_observable->RemoveObserver(others[0]), illegalArgumentErrorClass)) << "already removed";
			EXPECT_EQ(_observable->GetObserverCount(), disconnectAll ? 0 : 1);
			// One reference is the recorder's, the other the list's, which must not be dropped
			// while the outer notification may still call the function.
			for (FunctionBaseObject* other : others)
				EXPECT_EQ(Count(other), 2 * ONE) << "the list still holds it";
			DataResult nested;
			// Starts after the removals, so it sees only what is left: A alone, or nothing after
			// disconnecting all.
			_observable->Notify(nested, {});
		};
		DataResult result;
		_observable->Notify(result, {});
		std::vector<std::string> expected{"A"};
		// The nested run takes place within A's action, so its "A" comes before the "0" of the
		// outer run.
		if (!disconnectAll)
			expected.push_back("A");
		for (Int i = 0; i < 10; ++i)
			expected.push_back(std::to_string(i));
		EXPECT_EQ(Observers()._log, expected) << "the nested notification skips the removed entries";
		// Back to the recorder's reference alone: the end of the outer notification let the
		// removed entries go, more of them than one batch holds.
		for (FunctionBaseObject* other : others)
			EXPECT_EQ(Count(other), ONE);
		EXPECT_EQ(_observable->GetObserverCount(), disconnectAll ? 0 : 1);
		Observers()._log.clear();
		_observable->Notify(result, {});
		EXPECT_EQ(Observers()._log, disconnectAll ? std::vector<std::string>{} : std::vector<std::string>{"A"});
		if (!disconnectAll)
		{
			// In this case A is still listed; it has to go so that the next round starts with an
			// empty list.
			ASSERT_EQ(_observable->RemoveObserver(first), nullptr);
		}
		EXPECT_EQ(Count(first), ONE);
	}
}

TEST_F(ObservableTest, OneFunctionObjectAddedTwiceIsCalledTwiceAndRemovedOnceAtATime)
{
	FunctionBaseObject* twice = Observers().Make("T", Nothing());
	Observers().Connect(_observable, "X", Nothing());
	ASSERT_EQ(_observable->AddObserver(nullptr, twice), nullptr);
	ASSERT_EQ(_observable->AddObserver(nullptr, twice), nullptr);
	EXPECT_EQ(_observable->GetObserverCount(), 3);
	DataResult result;
	_observable->Notify(result, {});
	EXPECT_EQ(Observers()._log, (std::vector<std::string>{"X", "T", "T"}));
	// Takes out one of the two entries, so the other still counts and is still called.
	ASSERT_EQ(_observable->RemoveObserver(twice), nullptr);
	EXPECT_EQ(_observable->GetObserverCount(), 2);
	Observers()._log.clear();
	_observable->SetInverseNotification(true);
	_observable->Notify(result, {});
	EXPECT_EQ(Observers()._log, (std::vector<std::string>{"T", "X"}));
}

TEST_F(ObservableTest, AddingBeforeInitIsAnIllegalStateAndChangesNothing)
{
	ObservableObject* fresh = NewObservable(COMBINER::RUN_ALL);
	_observables.push_back(fresh);
	FunctionBaseObject* function = Observers().Make("F", Nothing());
	const ErrorMarker error = fresh->AddObserver(nullptr, function);
	EXPECT_TRUE(IsOfClass(error, illegalStateErrorClass));
	EXPECT_EQ(fresh->GetObserverCount(), 0);
	// The refused call must not keep a reference, or the function object would outlive the test.
	EXPECT_EQ(Count(function), CountedBlockHeader::COUNT_STEP);
}

TEST_F(ObservableTest, InitWithoutOwnerFailsButKeepsTheName)
{
	ObservableObject* fresh = NewObservable(COMBINER::RUN_ALL);
	_observables.push_back(fresh);
	EXPECT_TRUE(IsOfClass(fresh->Init(nullptr, Id("Named")), illegalArgumentErrorClass));
	// The name is stored although Init reports the missing owner, so it can still be read
	// afterwards.
	EXPECT_EQ(fresh->GetObservableId(), Id("Named"));
	EXPECT_EQ(fresh->GetOwner(), nullptr);
}

TEST_F(ObservableTest, RemovingAnAbsentFunctionObjectFailsWithoutNotification)
{
	WatchOwner(_owner);
	FunctionBaseObject* stranger = Observers().Make("S", Nothing());
	EXPECT_TRUE(IsOfClass(_observable->RemoveObserver(stranger), illegalArgumentErrorClass));
	EXPECT_TRUE(Observers()._log.empty());
}

TEST_F(ObservableTest, NotifyWithoutCombinerIsANullPointerError)
{
	// Made from the base class directly, which has no combiner, whereas NewObservable adds one.
	auto* bare = static_cast<ObservableObject*>(Create(_observableClass));
	_observables.push_back(bare);
	ASSERT_EQ(bare->Init(_owner, Id("Bare")), nullptr);
	Observers().Connect(bare, "A", Nothing());
	DataResult result;
	bare->Notify(result, {});
	EXPECT_TRUE(IsOfClass(result._error, nullptrErrorClass));
	EXPECT_TRUE(Observers()._log.empty());
}

TEST_F(ObservableTest, TheOwnerLearnsOfEveryConnectionAndRemoval)
{
	WatchOwner(_owner);
	ObserverObject* observer = NewObserverObject();
	_objects.push_back(observer);
	FunctionBaseObject* function = Observers().Connect(_observable, "F", Nothing(), observer);
	ASSERT_EQ(_observable->RemoveObserver(function), nullptr);
	EXPECT_EQ(Events(), (std::vector<std::string>{"connect Tested", "disconnect Tested"}));
	for (auto& [kind, script] : _watched)
	{
		// One notification of each kind, with the owner, the observable's name and the observer
		// object as its three arguments.
		ASSERT_EQ(script->_arguments.size(), 3u);
		EXPECT_EQ(script->_arguments[0], Address(_owner));
		EXPECT_EQ(script->_arguments[2], Address(observer));
	}
}

TEST_F(ObservableTest, AFailedConnectionLeavesNoEntryBehind)
{
	// Which allocation the connection needs first.
	enum class STEP
	{
		LIST_GROWTH,
		// The observer object's weak reference: the list has room from
		// another observer's entry, and this observer was never referenced.
		WEAK_REFERENCE,
		// The same observer was connected and removed before: the list has
		// room and the senders table only needs a node.
		SENDERS_TABLE,
	};
	struct Case
	{
		const char* _name;
		STEP _step;
	};
	// The order matters: list growth comes first, while the list has never held an entry. After
	// one of the other cases the list would have room, and a different allocation would be the
	// first to fail.
	for (const Case& c : {Case{"list growth", STEP::LIST_GROWTH}, Case{"weak reference", STEP::WEAK_REFERENCE},
			 Case{"senders table", STEP::SENDERS_TABLE}})
	{
		SCOPED_TRACE(c._name);
		ObserverObject* observer = NewObserverObject();
		_objects.push_back(observer);
		if (c._step != STEP::LIST_GROWTH)
		{
			// Connecting and removing an observer leaves room in the list. With the same observer
			// its weak reference exists as well, which leaves the senders table as the first to
			// allocate; with another observer the weak reference still has to be made.
			ObserverObject* earlierObserver = observer;
			if (c._step == STEP::WEAK_REFERENCE)
			{
				earlierObserver = NewObserverObject();
				_objects.push_back(earlierObserver);
			}
			FunctionBaseObject* earlier = Observers().Connect(_observable, "E", Nothing(), earlierObserver);
			ASSERT_EQ(_observable->RemoveObserver(earlier), nullptr);
		}
		WatchOwner(_owner);
		FunctionBaseObject* function = Observers().Make("F", Nothing());
		// Set after the function object was made, so that the failure hits the first allocation
		// inside AddObserver and not the preparation.
		_allocator.FailNextAllocations(1);
		const ErrorMarker error = _observable->AddObserver(observer, function);
		_allocator.StopFailing();
		EXPECT_TRUE(IsOfClass(error, outOfMemoryErrorClass));
		// Set runs after the list growth: it shows which step failed.
		EXPECT_EQ(function->GetObserverPointer(), c._step == STEP::LIST_GROWTH ? nullptr : observer);
		EXPECT_EQ(_observable->GetObserverCount(), 0) << "an entry its observer object does not know would outlive it";
		// Only the recorder's reference may be left; one kept by the failed connection would never
		// be given back.
		EXPECT_EQ(Count(function), CountedBlockHeader::COUNT_STEP);
		EXPECT_TRUE(Events().empty()) << "no connect notification";
		DataResult result;
		_observable->Notify(result, {});
		EXPECT_TRUE(Observers()._log.empty());
		_watched.clear();
	}
}

TEST_F(ObservableTest, DisconnectPassesTouchOnlyTheirKindOfObservable)
{
	ObserverObject* observer = NewObserverObject();
	_objects.push_back(observer);
	ObservableObject* disconnectNotify = _owner->ObserverDisconnectNotify();
	Observers().Connect(disconnectNotify, "D", Nothing(), observer);
	Observers().Connect(_observable, "O", Nothing(), observer);
	const Int before = disconnectNotify->GetObserverCount();

	// Both calls pass the flag of the other kind: true selects the disconnect notification, false
	// an ordinary observable. Nothing may change, although the observer matches.
	disconnectNotify->_intDisconnectAll(observer, false);
	_observable->_intDisconnectAll(observer, true);
	EXPECT_EQ(disconnectNotify->GetObserverCount(), before);
	EXPECT_EQ(_observable->GetObserverCount(), 1);

	disconnectNotify->_intDisconnectAll(observer, true);
	_observable->_intDisconnectAll(observer, false);
	// One less rather than zero, as only the entry of the given observer is meant to go.
	EXPECT_EQ(disconnectNotify->GetObserverCount(), before - 1);
	EXPECT_EQ(_observable->GetObserverCount(), 0);
	ReleaseObjectRef(disconnectNotify);
}

TEST_F(ObservableTest, AnObserverThatDiedIsFoundByItsAddress)
{
	ObserverObject* observer = NewObserverObject();
	ObserverObject* other = NewObserverObject();
	_objects.push_back(other);
	FunctionBaseObject* mine = Observers().Connect(_observable, "mine", Nothing(), observer);
	Observers().Connect(_observable, "other", Nothing(), other);
	// The function object's weak reference reads null once the object died.
	WeakRefServices::Reset(&static_cast<FunctionBaseComponent*>(static_cast<void*>(reinterpret_cast<char*>(mine) + 8))->_observer);
	// The weak reference is already null, so the entry can be matched only by the raw address that
	// the function object keeps beside it.
	_observable->_intDisconnectAll(observer, false);
	EXPECT_EQ(_observable->GetObserverCount(), 1);
	DataResult result;
	_observable->Notify(result, {});
	EXPECT_EQ(Observers()._log, std::vector<std::string>{"other"});
	// The object really lives until here; its death was only imitated by resetting the weak
	// reference.
	ReleaseObjectRef(observer);
}

TEST_F(ObservableTest, WithoutOwnerEntriesGoAndNobodyIsTold)
{
	WatchOwner(_owner);
	// An entry made while it had an owner stays after the owner is gone.
	Observers().Connect(_observable, "F", Nothing());
	auto* component = reinterpret_cast<ObservableComponent*>(reinterpret_cast<char*>(_observable) + 8);
	// Cleared directly in the component, since connecting without an owner is refused and the
	// entry had to be made first.
	component->_owner = nullptr;
	Observers()._log.clear();
	for (auto& watched : _watched)
		watched.second->_arguments.clear();
	_observable->_intDisconnectAll(nullptr, false);
	EXPECT_EQ(_observable->GetObserverCount(), 0);
	EXPECT_TRUE(Events().empty());
	// Put back so that TearDown works on an observable in its usual state.
	component->_owner = _owner;
}

TEST_F(ObservableTest, ANullFunctionObjectGivesTheSharedNullPointerError)
{
	struct Case
	{
		COMBINER _combiner;
		std::vector<std::string> _calls;
		Bool _fails;
	};
	// A null entry is accepted on connection and matters only when called. RUN_ALL passes over it,
	// AGGREGATE_ERRORS goes on but reports it, and the two OR combiners stop there, so "after" is
	// not reached.
	const Case cases[] = {
		{COMBINER::RUN_ALL, {"after"}, false},
		{COMBINER::AGGREGATE_ERRORS, {"after"}, true},
		{COMBINER::BOOL_OR, {}, true},
		{COMBINER::ENUM_FLAGS_OR, {}, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(Int(c._combiner));
		ObservableObject* observable = NewObservable(c._combiner);
		_observables.push_back(observable);
		ASSERT_EQ(observable->Init(_owner, Id("WithNull")), nullptr);
		ASSERT_EQ(observable->AddObserver(nullptr, nullptr), nullptr);
		Observers()._log.clear();
		Observers().Connect(observable, "after", c._combiner == COMBINER::RUN_ALL ? Flags(2) : Nothing());
		DataResult result;
		observable->Notify(result, {});
		EXPECT_EQ(Observers()._log, c._calls);
		if (c._combiner == COMBINER::RUN_ALL)
			EXPECT_EQ(result._error, nullptr);
		else if (c._combiner == COMBINER::AGGREGATE_ERRORS)
			EXPECT_EQ(GetAggregatedErrors(*result._error), std::vector<ErrorInterface*>{*PrivateGetNullReturnError(0)});
		else
			EXPECT_EQ(result._error, PrivateGetNullReturnError(0));
	}
}

TEST_F(ObservableTest, FiveObserversNeedNoAllocationAndSixOneSnapshot)
{
	for (Int i = 0; i < 5; ++i)
		Observers().Connect(_observable, std::to_string(i), Nothing());
	DataResult result;
	// Measured after the connections, which may allocate themselves, so the difference belongs to
	// Notify alone.
	Int before = _allocator.GetAllocationCount();
	_observable->Notify(result, {});
	EXPECT_EQ(_allocator.GetAllocationCount(), before);

	Observers().Connect(_observable, "5", Nothing());
	before = _allocator.GetAllocationCount();
	_observable->Notify(result, {});
	// The sixth observer no longer fits into the space that needs no allocation, so the snapshot
	// takes exactly one.
	EXPECT_EQ(_allocator.GetAllocationCount(), before + 1);

	Observers()._log.clear();
	// Makes the snapshot's allocation fail. The notification then has to end before the first
	// observer, since calling just some of them would go unnoticed.
	_allocator.FailNextAllocations(1);
	_observable->Notify(result, {});
	_allocator.StopFailing();
	EXPECT_TRUE(IsOfClass(result._error, outOfMemoryErrorClass));
	EXPECT_TRUE(Observers()._log.empty());
}

TEST_F(ObservableTest, CopyingAnObservableIsNotImplemented)
{
	// The failed copy prints its complaint to standard output, so the capture has to start before
	// the call and end before the checks.
	testkit::StdoutCapture capture;
	const CreatedObject copy = CloneObject(_observable);
	const std::string text = capture.Finish();
	EXPECT_EQ(copy._object, nullptr);
	EXPECT_TRUE(IsOfClass(copy._error, functionNotImplementedErrorClass));
	EXPECT_NE(text.find("Component tarvo.ObservableClass has members, but CopyFrom is not implemented!"), std::string::npos) << text;
	EXPECT_NE(text.find("Stop"), std::string::npos) << text;
}

TEST_F(ObservableTest, DestroyingAConnectedObservableTellsItsObserverObjects)
{
	ObserverObject* observer = NewObserverObject();
	ObservableObject* observable = NewObservable(COMBINER::RUN_ALL);
	ASSERT_EQ(observable->Init(_owner, Id("Short-lived")), nullptr);
	Observers().Connect(observable, "F", Nothing(), observer);
	auto* table = reinterpret_cast<ObserverObjectComponent*>(reinterpret_cast<char*>(observer) + 8);
	// Shows that the connection was entered on the observer's side, so the zero below is a real
	// change.
	EXPECT_EQ(table->_senders.GetCount(), 1);
	// No disconnection first: the observer object must still forget it.
	ReleaseObjectRef(observable);
	// An entry left here would point to a destroyed observable, which the observer would try to
	// reach at its own end.
	EXPECT_EQ(table->_senders.GetCount(), 0);
	ReleaseObjectRef(observer);
}

TEST_F(ObservableTest, ClassesAreComposedOncePerNameBaseAndCombiner)
{
	const Id name(OBSERVABLE_CLASS_ID);
	ClassImpl* first = ObservableStaticImpl::CreateObservable(name, _observableClass, GetCombinerComponent(COMBINER::RUN_ALL));
	ClassImpl* again = ObservableStaticImpl::CreateObservable(name, _observableClass, GetCombinerComponent(COMBINER::RUN_ALL));
	ClassImpl* other = ObservableStaticImpl::CreateObservable(name, _observableClass, GetCombinerComponent(COMBINER::BOOL_OR));
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first, again);
	// The combiner is part of what identifies a class: the same name and base with BOOL_OR give a
	// different one.
	EXPECT_NE(first, other);
	EXPECT_EQ(ObservableStaticImpl::GetClassCacheBucketCount(), 16);
	// Without a base there is nothing to compose, and the result is null.
	EXPECT_EQ(ObservableStaticImpl::CreateObservable(name, nullptr, GetCombinerComponent(COMBINER::RUN_ALL)), nullptr);
}

} // namespace
} // namespace tarvo::observabletest
