/*
 * Checks observer objects on the fixture's class model: the observables they create, the
 * connection counts they keep, how their death disconnects them, and their names. Typically a test
 * connects recording observers for an object, releases the object, then reads the shared log, the
 * scripts' arguments and the observer counts. Getters that hand out an observable or a string also
 * hand out a reference, which has to be released. Owners are released after the observables
 * initialised with them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "observables/recordingobservers.h"
#include "tarvo/baseref.h"
#include "tarvo/string.h"

namespace tarvo::observabletest
{
namespace
{

class ObserverObjectTest : public ObservableFixture
{
public:
	// Strings in these tests are plain character blocks made by Text, so strcmp is enough and the
	// other arguments are ignored. The old table is saved first, and the destructor puts it back.
	ObserverObjectTest() : _savedStrings(stringInterfaceTable)
	{
		stringInterfaceTable.Compare = [](const String* a, const String* b, Int32, Int, Int) -> Int32 {
			return Int32(strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)));
		};
		stringInterfaceTable.Free = [](String* s) { systemMethodTable.Free(s); };
	}
	~ObserverObjectTest() override { stringInterfaceTable = _savedStrings; }

	void TearDown() override
	{
		// The recorder's function objects must go before the base releases their class. Left to
		// the member's destructor, they would be released only after TearDown.
		_observers.reset();
		ObservableFixture::TearDown();
	}

	// A stand-in String: a counted block holding the text, one reference.
	static String* Text(const char* text)
	{
		// The block is cleared and one byte longer than the text, so the terminator is already
		// there: "watcher" takes 8 bytes, of which 7 are copied.
		void* block = systemMethodTable.AllocClear(Int(strlen(text)) + 1, nullptr);
		memcpy(block, text, strlen(text));
		AddReference(block);
		return static_cast<String*>(block);
	}

	static ObserverObjectComponent& TableOf(ObserverObject* object)
	{
		// Holds because the class has this single component, whose data Finalize places right
		// behind the 8-byte method table pointer.
		return *reinterpret_cast<ObserverObjectComponent*>(reinterpret_cast<char*>(object) + 8);
	}

	static Int Connections(ObserverObject* object, ObservableObject* observable)
	{
		// Entries are keyed by the observable's address; no entry means no connections.
		auto* node = TableOf(object)._senders.Find(static_cast<const ObservableObject*>(observable));
		return node ? node->_value : 0;
	}

	// An observable of the owner, initialised.
	ObservableObject* OwnedObservable(ObserverObject* owner, const char* name)
	{
		ObservableObject* observable = NewObservable(COMBINER::RUN_ALL);
		EXPECT_EQ(observable->Init(owner, Id(name)), nullptr);
		return observable;
	}

	// Disconnects in two passes, false then true, before giving back the reference that came from
	// creating the observable.
	static void Drop(ObservableObject* observable)
	{
		observable->_intDisconnectAll(nullptr, false);
		observable->_intDisconnectAll(nullptr, true);
		ReleaseObjectRef(observable);
	}

	// Counts the owner's disconnect notifications into the returned script.
	RecordingObservers::Script* WatchDisconnects(ObserverObject* owner, const std::string& name)
	{
		ObservableObject* disconnects = owner->ObserverDisconnectNotify();
		FunctionBaseObject* watcher = _observers->Make(name, Nothing());
		EXPECT_EQ(disconnects->AddObserver(nullptr, watcher), nullptr);
		ReleaseObjectRef(disconnects);
		// Make has just added this script at the end of a deque, so the pointer stays valid when
		// later observers are added.
		return &_observers->_scripts.back();
	}

	std::unique_ptr<RecordingObservers> _observers = std::make_unique<RecordingObservers>(*this);

private:
	StringInterfaceTable _savedStrings;
};

TEST_F(ObserverObjectTest, CreationMakesItsThreeObservablesOwnedAndNamed)
{
	ObserverObject* object = NewObserverObject();
	const std::pair<ObservableObject*, const char*> expected[] = {{object->ObserverConnectNotify(), "ObserverConnectNotify"},
		{object->ObserverDestroyed(), "ObserverDestroyed"}, {object->ObserverDisconnectNotify(), "ObserverDisconnectNotify"}};
	for (auto [observable, name] : expected)
	{
		ASSERT_NE(observable, nullptr);
		EXPECT_EQ(observable->GetObservableId(), Id(name));
		EXPECT_EQ(observable->GetOwner(), object);
		ReleaseObjectRef(observable);
	}
	ReleaseObjectRef(object);
}

TEST_F(ObserverObjectTest, CreationFailsWithoutItsObservables)
{
	// _observerClass was finalised in the fixture's constructor, so only creating the instance
	// meets this replacement. The fixture's destructor restores the entry.
	observableStaticInterfaceTable.CreateObservable = [](const Id&, ClassImpl*, const ComponentDescriptor*) -> ClassImpl* { return nullptr; };
	Result<void*> created{nullptr, nullptr};
	classInterfaceTable.Create(created, _observerClass);
	EXPECT_EQ(created._value, nullptr);
	EXPECT_EQ(created._error, PrivateGetNullReturnError(0));
}

TEST_F(ObserverObjectTest, ConnectionsAreCountedPerObservable)
{
	ObserverObject* owner = NewObserverObject();
	ObserverObject* object = NewObserverObject();
	ObservableObject* observable = OwnedObservable(owner, "Counted");
	_observers->Connect(observable, "a", Nothing(), object);
	FunctionBaseObject* b = _observers->Connect(observable, "b", Nothing(), object);
	EXPECT_EQ(Connections(object, observable), 2);
	ASSERT_EQ(observable->RemoveObserver(b), nullptr);
	EXPECT_EQ(Connections(object, observable), 1);
	// The owner's address serves as an unknown key: it is not among the senders, so neither the
	// number of entries nor the count may change.
	object->RemoveSenderSignal(reinterpret_cast<ObservableObject*>(owner));
	EXPECT_EQ(TableOf(object)._senders.GetCount(), 1);
	EXPECT_EQ(Connections(object, observable), 1);

	ReleaseObjectRef(object);
	EXPECT_EQ(observable->GetObserverCount(), 0) << "its death took the rest out";
	Drop(observable);
	ReleaseObjectRef(owner);
}

TEST_F(ObserverObjectTest, DeathLeavesNothingBehindAndEachOwnerHearsOfEveryRemoval)
{
	ObserverObject* first = NewObserverObject();
	ObserverObject* second = NewObserverObject();
	RecordingObservers::Script* firstHears = WatchDisconnects(first, "first");
	RecordingObservers::Script* secondHears = WatchDisconnects(second, "second");
	ObservableObject* x = OwnedObservable(first, "X");
	ObservableObject* y = OwnedObservable(second, "Y");
	ObserverObject* object = NewObserverObject();
	_observers->Connect(x, "x1", Nothing(), object);
	_observers->Connect(x, "x2", Nothing(), object);
	_observers->Connect(y, "y1", Nothing(), object);
	_observers->Connect(y, "other", Nothing());
	// Forgets what was logged while connecting, so the counts below come from the death alone: two
	// removals from X and one from Y, where "other" stays because it has no observer object.
	_observers->_log.clear();

	ReleaseObjectRef(object);
	EXPECT_EQ(x->GetObserverCount(), 0);
	EXPECT_EQ(y->GetObserverCount(), 1);
	EXPECT_EQ(std::count(_observers->_log.begin(), _observers->_log.end(), "first"), 2);
	EXPECT_EQ(std::count(_observers->_log.begin(), _observers->_log.end(), "second"), 1);
	// Arguments pile up over calls, so index 1 belongs to the first notification and holds the
	// observable's id as text.
	EXPECT_EQ(firstHears->_arguments[1], "X");
	EXPECT_EQ(secondHears->_arguments[1], "Y");

	Drop(x);
	Drop(y);
	ReleaseObjectRef(second);
	ReleaseObjectRef(first);
}

TEST_F(ObserverObjectTest, EveryObservableSeesTheFirstPassBeforeAnySeesTheSecond)
{
	ObserverObject* owner = NewObserverObject();
	ObservableObject* plain = OwnedObservable(owner, "Plain");
	ObservableObject* disconnects = owner->ObserverDisconnectNotify();
	ObserverObject* object = NewObserverObject();
	// The object also listens to the owner's disconnections: while the first
	// pass takes it out of "Plain", it must still be connected there.
	_observers->Connect(disconnects, "hears", Nothing(), object);
	_observers->Connect(plain, "plain", Nothing(), object);
	_observers->_log.clear();

	ReleaseObjectRef(object);
	// The single entry is the removal from "Plain". Had the second pass reached the disconnect
	// observable before the first pass reached "Plain", the log would be empty.
	EXPECT_EQ(_observers->_log, std::vector<std::string>{"hears"});
	EXPECT_EQ(plain->GetObserverCount(), 0);
	EXPECT_EQ(disconnects->GetObserverCount(), 0);
	ReleaseObjectRef(disconnects);
	Drop(plain);
	ReleaseObjectRef(owner);
}

TEST_F(ObserverObjectTest, ObserversOfItsDeathGetTheDyingObjectFirst)
{
	ObserverObject* object = NewObserverObject();
	ObservableObject* destroyed = object->ObserverDestroyed();
	FunctionBaseObject* mourner = _observers->Make("mourner", Nothing());
	ASSERT_EQ(destroyed->AddObserver(nullptr, mourner), nullptr);
	ReleaseObjectRef(destroyed);
	_observers->_log.clear();

	ReleaseObjectRef(object);
	EXPECT_EQ(_observers->_log, std::vector<std::string>{"mourner"});
	// Only the address of the released object is used here; its memory must not be read any more.
	EXPECT_EQ(_observers->_scripts.back()._arguments, std::vector<std::string>{Address(object)});
	// One step is the recorder's own reference, so the observable has given up the one it held.
	EXPECT_EQ(Count(mourner), CountedBlockHeader::COUNT_STEP) << "disconnected afterwards";
}

TEST_F(ObserverObjectTest, NamesAreKeptWhenTheTextIsTheSameAndOnlyTheyAreCopied)
{
	ObserverObject* object = NewObserverObject();
	EXPECT_EQ(object->GetName(), nullptr);
	String* name = Text("watcher");
	String* same = Text("watcher");
	object->SetName(name);
	// Equal text keeps the stored string, so the getter below must return the first block and not
	// the second.
	object->SetName(same);
	String* stored = object->GetName();
	EXPECT_EQ(stored, name);
	ReleaseStringRef(stored);

	const CreatedObject copy = CloneObject(object);
	ASSERT_EQ(copy._error, nullptr);
	auto* clone = static_cast<ObserverObject*>(copy._object);
	// The clone arrives without a reference, so one is added to match the release at the end.
	AddReference(clone);
	stored = clone->GetName();
	EXPECT_EQ(stored, name);
	ReleaseStringRef(stored);
	ObservableObject* mine = object->ObserverDestroyed();
	// The clone shares the name's block but must have its own observables, with itself as their
	// owner.
	ObservableObject* theirs = clone->ObserverDestroyed();
	EXPECT_NE(mine, theirs);
	EXPECT_EQ(theirs->GetOwner(), clone);
	ReleaseObjectRef(mine);
	ReleaseObjectRef(theirs);

	ReleaseObjectRef(clone);
	ReleaseObjectRef(object);
	ReleaseStringRef(same);
	ReleaseStringRef(name);
}

} // namespace
} // namespace tarvo::observabletest
