// Instances of class records: the order of the component callbacks, raw and
// counted instances, singletons, copies and the text of a class.
#include "objectmodel/classfixture.h"

#include <cstring>
#include <map>
#include <new>
#include <set>

#include "implementation/objectmodel/objectmodel.h"
#include "implementation/errors/preallocatederror.h"
#include "implementation/objectmodel/instancecounts.h"
#include "tarvo/errorcreators.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/formatstatement.h"
#include "tarvo/textresult.h"

namespace tarvo::classtest
{
namespace
{

using Strings = std::vector<std::string>;

// Holds what the tests below share: two 8-byte components that log their callbacks into events,
// and a temporary out-of-memory error class. A test owns the reference to each class it makes and
// gives it back with ReleaseClassRef; where the live block count is then expected to be 0, one
// reference left over by an instance or a class would show.
class ClassInstancesTest : public ClassFixture
{
protected:
	// Adds A before B, and that order is what the expected event lists rely on. The class is
	// returned unfinalized; tests that take baselines or refuse allocations call Finalize
	// themselves first.
	ClassImpl* TwoComponentClass(const char* id, Int32 kind = CLASSKIND::CLASS)
	{
		ClassImpl* cls = NewClass(id, kind);
		// EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
		// returning void and this one returns the class.
		EXPECT_EQ(ClassImpl::AddComponent(cls, &_a)._error, nullptr);
		EXPECT_EQ(ClassImpl::AddComponent(cls, &_b)._error, nullptr);
		return cls;
	}

	// The component named by the index-th of the letters.
	template <char LETTER, char... LATER>
	ComponentDefinition& Lettered(Int index, Int size)
	{
		// Turns a runtime index into the template argument that Component needs by dropping one
		// letter per step: index 2 of a, b, c goes to b, c with index 1, then to c with index 0.
		// The constexpr test ends the recursion at the last letter, so an index past the end gives
		// that last letter.
		if constexpr (sizeof...(LATER) > 0)
			if (index > 0)
				return Lettered<LATER...>(index - 1, size);
		return Component<LETTER>(size);
	}

	// Stands in for the out-of-memory error class, with its default error made.
	void InstallOutOfMemoryErrorClass()
	{
		// Must run while allocations succeed, since it makes both the class and an instance of it.
		// The fatal assertion below leaves only this helper, so callers wrap the call in
		// ASSERT_NO_FATAL_FAILURE to end the test as well.
		_errorClass = TwoComponentClass("test.OutOfMemoryError");
		Result<void*> defaultError{};
		ClassImpl::Create(defaultError, _errorClass);
		ASSERT_EQ(defaultError._error, nullptr);
		_defaultError = defaultError._value;
		// The old value is kept before it is overwritten, so that RemoveOutOfMemoryErrorClass can
		// put it back.
		_savedErrorValue = outOfMemoryErrorClass._value;
		// The global receives the address of the fixture's member, not the object itself. It
		// therefore points into this fixture and has to be reset before the fixture goes away; a
		// test below compares an error with exactly this address.
		outOfMemoryErrorClass._value = &_defaultError;
	}

	// An instance of `cls` while the next `refusals` allocations are refused.
	CreatedObject CreateRefused(ClassImpl* cls, Int refusals)
	{
		_memory.FailNextAllocations(refusals);
		const CreatedObject created = ClassImpl::CreatePointer(cls);
		// Refusals that were not used up would otherwise hit the next allocations of the test.
		// With 100 refusals asked for and only a few met, the rest are dropped here.
		_memory.StopFailing();
		return created;
	}

	void RemoveOutOfMemoryErrorClass()
	{
		// The global is put back first, so that it no longer leads to the default error when that
		// object is released. The object goes before the class reference taken when the class was
		// made.
		outOfMemoryErrorClass._value = _savedErrorValue;
		ReleaseObjectRef(_defaultError);
		ReleaseClassRef(_errorClass);
	}

	ComponentDefinition& _a = Component<'A'>(8);
	ComponentDefinition& _b = Component<'B'>(8);
	ClassImpl* _errorClass = nullptr;
	void* _defaultError = nullptr;
	void* _savedErrorValue = nullptr;
};

TEST_F(ClassInstancesTest, CallbacksRunInClassOrderAndBackwardsOnRelease)
{
	ClassImpl* cls = TwoComponentClass("test.Two");
	// Taken before the first instance exists. One reference counts as 8, so an instance that holds
	// its class raises this number by 8 and its release brings it back.
	const Int classCount = CountOf(cls);
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	ASSERT_EQ(object._error, nullptr);
	// Creation makes two passes: the constructs of both components are done before the first init
	// runs, so an init can count on the constructed data of later components too.
	EXPECT_EQ(events, (Strings{"construct A", "construct B", "init A", "init B"}));
	EXPECT_EQ(CountOf(object._value), 8);
	EXPECT_EQ(CountOf(cls), classCount + 8);
	events.clear();
	ReleaseObjectRef(object._value);
	// Release mirrors this with two backward passes: the frees of both components come before the
	// first destruct.
	EXPECT_EQ(events, (Strings{"free B", "free A", "destruct B", "destruct A"}));
	EXPECT_EQ(CountOf(cls), classCount);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// A release calls whatever free and destruct callbacks the class's
// components have, also when only one component has one of them, through
// the last reference and through FreeInstance alike.
TEST_F(ClassInstancesTest, AReleaseCallsTheOnlyFreeOrDestructCallbackOfAClass)
{
	// One row says which of B's two release callbacks stay and which events a release must then
	// log. The same list is expected from both ways of releasing.
	struct Case
	{
		const char* name;
		Bool keepFree;
		Bool keepDestruct;
		Strings expected;
	};
	const Case cases[] = {
		{"free only", true, false, {"free B"}},
		{"destruct only", false, true, {"destruct B"}},
		{"neither", false, false, {}},
	};
	for (const Case& c : cases)
	{
		// Asking for B again has to bring back the callbacks that the round before set to null:
		// the second row expects the destruct that the first row took away.
		ComponentDefinition& b = Component<'B'>(8);
		if (!c.keepFree)
			b._callbacks[COMPONENTCALLBACK::FREE] = nullptr;
		if (!c.keepDestruct)
			b._callbacks[COMPONENTCALLBACK::DESTRUCT] = nullptr;
		// A component without these four callbacks is added in front of B, so the release has to
		// pass over null entries and still find the one callback that is there.
		ComponentDefinition& quiet = Component<'Q'>(8);
		for (Int callback : {COMPONENTCALLBACK::CONSTRUCT, COMPONENTCALLBACK::DESTRUCT, COMPONENTCALLBACK::INIT, COMPONENTCALLBACK::FREE})
			quiet._callbacks[callback] = nullptr;
		ClassImpl* cls = NewClass("test.Sparse");
		ASSERT_EQ(ClassImpl::AddComponent(cls, &quiet)._error, nullptr);
		ASSERT_EQ(ClassImpl::AddComponent(cls, &b)._error, nullptr);
		Result<void*> object{};
		ClassImpl::Create(object, cls);
		ASSERT_EQ(object._error, nullptr) << c.name;
		// B keeps its construct and init in each row. Their events are dropped here so that only
		// those of the release are compared.
		events.clear();
		ReleaseObjectRef(object._value);
		EXPECT_EQ(events, c.expected) << c.name << ", last reference";
		// A raw instance starts with count zero and has no reference to release, so it reaches the
		// callbacks through FreeInstance instead of through its last reference.
		const CreatedObject raw = ClassImpl::CreatePointer(cls);
		ASSERT_EQ(raw._error, nullptr) << c.name;
		events.clear();
		ClassImpl::FreeInstance(raw._object);
		EXPECT_EQ(events, c.expected) << c.name << ", FreeInstance";
		ReleaseClassRef(cls);
		EXPECT_EQ(_memory.GetLiveBlockCount(), 0) << c.name;
	}
}

TEST_F(ClassInstancesTest, AFailingInitUnwindsTheComponentsBeforeItAndDestructsAll)
{
	ClassImpl* cls = TwoComponentClass("test.Two");
	// Finalizing comes before the baselines, so that whatever it allocates or counts is not
	// mistaken for something the failed creation left behind.
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	const Int classCount = CountOf(cls);
	const Int liveBefore = _memory.GetLiveBlockCount();
	failingInit = "B";
	events.clear();
	const CreatedObject created = ClassImpl::CreatePointer(cls);
	ASSERT_NE(created._error, nullptr);
	EXPECT_EQ(Recorded(created._error)->_message, "init failed");
	EXPECT_EQ(created._object, nullptr);
	// B's init is logged and then fails, so B counts as not initialised and gets no free, while A
	// does. Both were constructed, so both are destructed, last first.
	EXPECT_EQ(events, (Strings{"construct A", "construct B", "init A", "init B", "free A", "destruct B", "destruct A"}));
	EXPECT_EQ(_memory.GetLiveBlockCount(), liveBefore);
	EXPECT_EQ(CountOf(cls), classCount);
	ReleaseClassRef(cls);
}

// More components with callbacks than a class keeps ready for its
// instances: they are walked one by one, in the same order.
TEST_F(ClassInstancesTest, ManyComponentsKeepTheCallbackOrder)
{
	ClassImpl* cls = NewClass("test.Many");
	// Ten components, A to J, each with its full set of callbacks.
	const std::vector<ComponentDefinition*> components = {&_a, &_b, &Component<'C'>(8), &Component<'D'>(8), &Component<'E'>(8),
		&Component<'F'>(8), &Component<'G'>(8), &Component<'H'>(8), &Component<'I'>(8), &Component<'J'>(8)};
	Strings constructs, inits, frees, destructs;
	for (ComponentDefinition* component : components)
	{
		ASSERT_EQ(ClassImpl::AddComponent(cls, component)._error, nullptr);
		// Skips the five characters in front of the letter in a component's id, leaving the name
		// as the callbacks log it.
		const std::string name = component->_id.GetCString() + 5;
		constructs.push_back("construct " + name);
		inits.push_back("init " + name);
		// Inserting at the front builds the list backwards, which is the order expected on
		// release: after A, B and C it reads free C, free B, free A.
		frees.insert(frees.begin(), "free " + name);
		destructs.insert(destructs.begin(), "destruct " + name);
	}
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	ASSERT_EQ(object._error, nullptr);
	Strings created = constructs;
	created.insert(created.end(), inits.begin(), inits.end());
	EXPECT_EQ(events, created);
	// Each component's interface entry gives the offset of a word that must point back to the
	// start of the instance, whichever component it belongs to.
	for (ComponentDefinition* component : components)
		EXPECT_EQ(*reinterpret_cast<void**>(static_cast<char*>(object._value) + FindInterfaceEntry(GetMTable(object._value), component)->_offset),
			object._value);
	events.clear();
	ReleaseObjectRef(object._value);
	Strings released = frees;
	released.insert(released.end(), destructs.begin(), destructs.end());
	EXPECT_EQ(events, released);

	// J is the last component, so its failure comes after nine inits that succeeded. This is the
	// longest unwinding the class can have from an init.
	failingInit = "J";
	events.clear();
	const CreatedObject failed = ClassImpl::CreatePointer(cls);
	ASSERT_NE(failed._error, nullptr);
	Strings unwound = created;
	// frees starts with "free J", which is skipped because J's init failed. The whole list is then
	// 10 constructs, 10 inits, 9 frees and 10 destructs, 39 entries.
	unwound.insert(unwound.end(), frees.begin() + 1, frees.end());
	unwound.insert(unwound.end(), destructs.begin(), destructs.end());
	EXPECT_EQ(events, unwound);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// Classes whose components have no init callback: each shape of class has
// its own way to create, and every one runs the constructs in class order,
// points every self word at the instance and counts it with its class. A
// component in the list is C (data and a construct), S (data, no callback)
// or N (no data, no callback: it shares the self word before it).
TEST_F(ClassInstancesTest, EveryShapeOfClassWithoutInitsIsMadeWhole)
{
	// Up to four constructs and self words each, more of either, and more
	// components with work than a plan holds.
	const char* const cases[] = {"", "C", "S", "CCC", "CSC", "SCS", "CNC", "CCCC", "SSSS", "CCCCC", "SSSSS", "CCCCSSSS", "CCCCCCCC",
		"CCCCCCCCC"};
	for (const char* shape : cases)
	{
		SCOPED_TRACE(std::string("shape \"") + shape + "\"");
		ClassImpl* cls = NewClass("test.Shaped");
		Strings constructs;
		// The position in the shape picks the letter, so "CSC" adds a, b and c and expects
		// "construct a" and "construct c".
		for (Int i = 0; shape[i]; ++i)
		{
			// Nine letters are enough for the longest shape. A tenth component would get the last
			// letter again, and with it the same definition as the ninth.
			ComponentDefinition& part = Lettered<'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'>(i, shape[i] == 'N' ? 0 : 16);
			for (const Int callback : {COMPONENTCALLBACK::INIT, COMPONENTCALLBACK::FREE, COMPONENTCALLBACK::DESTRUCT})
				part._callbacks[callback] = nullptr;
			if (shape[i] == 'C')
				constructs.push_back(std::string("construct ") + char('a' + i));
			else
				part._callbacks[COMPONENTCALLBACK::CONSTRUCT] = nullptr;
			ASSERT_EQ(ClassImpl::AddComponent(cls, &part)._error, nullptr);
		}
		ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
		const Int classCount = CountOf(cls);
		// A second round shows that creating from the class works again after an instance has come
		// and gone, with the same events and counts.
		for (Int round = 0; round < 2; ++round)
		{
			events.clear();
			Result<void*> object{};
			ClassImpl::Create(object, cls);
			ASSERT_EQ(object._error, nullptr);
			EXPECT_EQ(events, constructs);
			// The instance refers to the method table inside its own class record, which is why
			// the class must outlive it and why the instance holds a class reference.
			EXPECT_EQ(GetMTable(object._value), &cls->_mtable);
			// The self word lies at the component's offset in the instance plus the offset its
			// descriptor gives. A component without data must still find the right pointer there,
			// in the word it shares.
			for (const ComponentInfo* component : cls->_components)
				EXPECT_EQ(*reinterpret_cast<void**>(static_cast<char*>(object._value) + component->_offset + component->_descriptor->_selfPtrOffset),
					object._value)
					<< component->_descriptor->_id.GetCString();
			EXPECT_EQ(CountOf(object._value), 8);
			EXPECT_EQ(CountOf(cls), classCount + 8);
			ReleaseObjectRef(object._value);
			EXPECT_EQ(CountOf(cls), classCount);
		}
		ReleaseClassRef(cls);
		EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
	}
}

// Without memory, a class without inits fails as one with them: nothing
// runs and the class keeps its count.
TEST_F(ClassInstancesTest, WithoutMemoryAClassWithoutInitsMakesNothing)
{
	ComponentDefinition& plain = Component<'P'>(16);
	// Only the init is removed. The construct stays and would be logged if creation got that far.
	plain._callbacks[COMPONENTCALLBACK::INIT] = nullptr;
	ClassImpl* cls = NewClass("test.Plain");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &plain)._error, nullptr);
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	const Int classCount = CountOf(cls);
	events.clear();
	// The class is already finalized, so the single refusal meets the allocation of the instance
	// and not one made while finalizing.
	_memory.FailNextAllocations(1);
	Result<void*> refused{};
	ClassImpl::Create(refused, cls);
	_memory.StopFailing();
	ASSERT_NE(refused._error, nullptr);
	EXPECT_EQ(refused._value, nullptr);
	EXPECT_EQ(Recorded(refused._error)->_kind, KERNELERROR::OUT_OF_MEMORY);
	// The memory is asked for before the first construct, so there is nothing to unwind when it is
	// refused.
	EXPECT_TRUE(events.empty());
	EXPECT_EQ(CountOf(cls), classCount);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// A component's InitObject runs after every init; its error frees the
// instance with its callbacks and gives the class its reference back, in a
// class whose components have inits and in one whose have none.
TEST_F(ClassInstancesTest, InitObjectRunsLastAndItsErrorFreesTheInstance)
{
	// Static, so that the lambda below can read it without a capture. A lambda with a capture
	// could not be converted to the plain function pointer a method slot needs.
	static Bool initObjectFails = false;
	// InitObject is in slot 1 of the table and slot 0 stays null.
	static const MethodSlot objectMethods[] = {nullptr, reinterpret_cast<MethodSlot>(+[](void*) -> ErrorMarker {
		events.push_back("InitObject");
		return initObjectFails ? RecordError(KERNELERROR::UNKNOWN, nullptr, "InitObject failed") : nullptr;
	})};
	for (const Bool withInits : {true, false})
	{
		ComponentDefinition& first = Component<'A'>(8);
		ComponentDefinition& initialised = Component<'O'>(8, {&objectDeclaration}, {{&objectDeclaration, objectMethods, 2}});
		Strings made = {"construct A", "construct O", "init A", "init O", "InitObject"};
		Strings unmade = {"free O", "free A", "destruct O", "destruct A"};
		if (!withInits)
		{
			// The frees go together with the inits, so a failure in this variant leaves only the
			// destructs to run.
			for (ComponentDefinition* part : {&first, &initialised})
				part->_callbacks[COMPONENTCALLBACK::INIT] = part->_callbacks[COMPONENTCALLBACK::FREE] = nullptr;
			made = {"construct A", "construct O", "InitObject"};
			unmade = {"destruct O", "destruct A"};
		}
		for (const Bool fails : {false, true})
		{
			SCOPED_TRACE(std::string(withInits ? "with" : "without") + " inits, " + (fails ? "failing" : "succeeding"));
			initObjectFails = fails;
			ClassImpl* cls = NewClass("test.Initialised");
			ASSERT_EQ(ClassImpl::AddComponent(cls, &first)._error, nullptr);
			ASSERT_EQ(ClassImpl::AddComponent(cls, &initialised)._error, nullptr);
			ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
			const Int classCount = CountOf(cls);
			const Int liveBefore = _memory.GetLiveBlockCount();
			events.clear();
			Result<void*> object{};
			ClassImpl::Create(object, cls);
			// On success only the creation events are expected. On failure the events of the
			// unwinding follow them, and these include the free of O: its init had succeeded, and
			// only InitObject failed.
			Strings expected = made;
			if (fails)
			{
				ASSERT_NE(object._error, nullptr);
				EXPECT_EQ(object._value, nullptr);
				EXPECT_EQ(Recorded(object._error)->_message, "InitObject failed");
				expected.insert(expected.end(), unmade.begin(), unmade.end());
				EXPECT_EQ(_memory.GetLiveBlockCount(), liveBefore);
				EXPECT_EQ(CountOf(cls), classCount);
			}
			else
			{
				ASSERT_EQ(object._error, nullptr);
				EXPECT_EQ(CountOf(object._value), 8);
				EXPECT_EQ(CountOf(cls), classCount + 8);
				ReleaseObjectRef(object._value);
				EXPECT_EQ(CountOf(cls), classCount);
			}
			// Compares only as many entries as are expected, because on success the release above
			// has already added its own: with inits, 5 of the 9 logged entries are looked at.
			// Taking the smaller size keeps the range inside the list if too few events were
			// logged, and the comparison then fails.
			EXPECT_EQ(Strings(events.begin(), events.begin() + std::min(events.size(), expected.size())), expected);
			ReleaseClassRef(cls);
		}
	}
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// Callbacks that show where creation stands with the self pointers.
struct Probe
{
	// Only its address is used. It is a valid pointer that is never an instance, so a self word
	// still holding it shows that the self pointer was not written after the construct.
	static inline char junk;
	// Self pointers seen by the inits, by component name.
	static inline std::map<char, void*> seenByInit;
	// Offsets of the components in the probed class, and the offset of O.
	static inline std::map<char, Int> offsets;
	// Has to be set from the finalized class before an instance is created, since InitObject reads
	// it during creation.
	static inline Int objectOffset;

	// Takes the first word of the component's data to be its self pointer and overwrites it, so a
	// self pointer written too early would be lost.
	template <char NAME>
	static void Construct(void* data)
	{
		events.push_back(std::string("construct ") + NAME);
		*static_cast<void**>(data) = &junk;
	}
	// Only stores what it sees. The address of the instance is not known to the test until Create
	// returns, so the comparison is made afterwards.
	template <char NAME>
	static ErrorMarker Init(void* data)
	{
		events.push_back(std::string("init ") + NAME);
		seenByInit[NAME] = *static_cast<void**>(data);
		return nullptr;
	}
	static ErrorMarker InitObject(void* self)
	{
		// InitObject is called with the address of O's part, so O's offset is taken off to reach
		// the start of the instance, from which the other offsets count.
		char* object = static_cast<char*>(self) - objectOffset;
		std::string line = "InitObject";
		// Each wrong word adds to the line: with P and R wrong it reads "InitObject misses P
		// misses R". The test expects the bare "InitObject", so the event comparison itself
		// reports the names.
		for (const auto& [name, offset] : offsets)
			if (*reinterpret_cast<void**>(object + offset) != object)
				line += std::string(" misses ") + name;
		events.push_back(line);
		return nullptr;
	}
};

// Constructs scribble over their component's self-pointer word; the self
// pointer must replace it before the component's init, and every one must be
// in place when InitObject runs, whichever components have callbacks.
TEST_F(ClassInstancesTest, SelfPointersFollowTheConstructsAndPrecedeEachInitAndInitObject)
{
	static const MethodSlot objectMethods[] = {nullptr, reinterpret_cast<MethodSlot>(&Probe::InitObject)};
	static const MethodSlot constructs[] = {reinterpret_cast<MethodSlot>(&Probe::Construct<'P'>),
		reinterpret_cast<MethodSlot>(&Probe::Construct<'Q'>), reinterpret_cast<MethodSlot>(&Probe::Construct<'R'>)};
	static const MethodSlot inits[] = {reinterpret_cast<MethodSlot>(&Probe::Init<'P'>), reinterpret_cast<MethodSlot>(&Probe::Init<'Q'>),
		reinterpret_cast<MethodSlot>(&Probe::Init<'R'>)};
	struct Case
	{
		const char* constructs;
		const char* inits;
	};
	// The rows mix components with a construct, an init, both or neither, including no init at
	// all. O always has a construct and never an init.
	const Case cases[] = {{"PQR", ""}, {"PR", "P"}, {"Q", "R"}, {"", "Q"}, {"QR", "PQR"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string("constructs ") + c.constructs + ", inits " + c.inits);
		ComponentDefinition* parts[] = {&Component<'P'>(16), &Component<'Q'>(16), &Component<'R'>(16)};
		Strings expected;
		// The callbacks of P, Q and R named in `present` are the probes, the others null.
		const auto setCallbacks = [&](Int callback, const char* present, const MethodSlot (&probes)[3], const char* verb) {
			// An empty list of letters gives null for P, Q and R, as strchr looks for the letter
			// itself. The expected events are added in class order, not in the order of the
			// letters in the row.
			for (Int i = 0; i < 3; ++i)
			{
				const Bool has = std::strchr(present, "PQR"[i]) != nullptr;
				parts[i]->_callbacks[callback] = has ? probes[i] : nullptr;
				if (has)
					expected.push_back(std::string(verb) + " " + "PQR"[i]);
			}
		};
		setCallbacks(COMPONENTCALLBACK::CONSTRUCT, c.constructs, constructs, "construct");
		setCallbacks(COMPONENTCALLBACK::INIT, c.inits, inits, "init");
		expected.push_back("InitObject");
		ComponentDefinition& last = Component<'O'>(16, {&objectDeclaration}, {{&objectDeclaration, objectMethods, 2}});
		last._callbacks[COMPONENTCALLBACK::CONSTRUCT] = reinterpret_cast<MethodSlot>(&Probe::Construct<'O'>);
		last._callbacks[COMPONENTCALLBACK::INIT] = nullptr;
		// O is the last component, so its construct belongs after the other constructs and before
		// the first init. For constructs PR and init P the list has four entries, and stepping
		// back over InitObject and one init inserts at index 2, just before "init P".
		expected.insert(expected.end() - 1 - std::strlen(c.inits), "construct O");
		ClassImpl* cls = NewClass("test.SelfPointers");
		for (ComponentDefinition* part : {parts[0], parts[1], parts[2], &last})
			ASSERT_EQ(ClassImpl::AddComponent(cls, part)._error, nullptr);
		ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
		// The offsets exist only once the class is finalized. The map is static and outlives the
		// round, so the old entries go first.
		Probe::offsets.clear();
		for (ComponentDefinition* part : {parts[0], parts[1], parts[2], &last})
			Probe::offsets[part->_id.GetCString()[5]] = FindInterfaceEntry(&cls->_mtable, part)->_offset;
		Probe::objectOffset = Probe::offsets['O'];
		// Pointers left from the round before belong to a released instance and would fail the
		// comparison below.
		Probe::seenByInit.clear();
		events.clear();

		Result<void*> object{};
		ClassImpl::Create(object, cls);
		ASSERT_EQ(object._error, nullptr);
		// Compared before the release, so the free and destruct callbacks these components still
		// have do not appear in the list.
		EXPECT_EQ(events, expected);
		for (const auto& [name, self] : Probe::seenByInit)
			EXPECT_EQ(self, object._value) << "the self pointer of " << name << " at its init";
		for (const auto& [name, offset] : Probe::offsets)
			EXPECT_EQ(*reinterpret_cast<void**>(static_cast<char*>(object._value) + offset), object._value) << name;
		ReleaseObjectRef(object._value);
		ReleaseClassRef(cls);
	}
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassInstancesTest, CreatePointerGivesCountZeroAndARawInstanceIsFreedByItsCreator)
{
	ClassImpl* cls = TwoComponentClass("test.Two");
	const CreatedObject created = ClassImpl::CreatePointer(cls);
	ASSERT_EQ(created._error, nullptr);
	EXPECT_EQ(CountOf(created._object), 0);
	AddReference(created._object);
	EXPECT_EQ(CountOf(created._object), 8);
	// Takes the reference back by hand. ReleaseObjectRef would see the last reference go and
	// destroy the instance, leaving nothing for FreeInstance to do.
	CountedBlockHeader::Of(created._object)->Count().fetch_sub(8);
	events.clear();
	ClassImpl::FreeInstance(created._object);
	EXPECT_EQ(events, (Strings{"free B", "free A", "destruct B", "destruct A"}));
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassInstancesTest, InstanceAllocationsCarryTheClassIdForLeakReports)
{
	ClassImpl* cls = TwoComponentClass("test.Located");
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	const CreatedObject created = ClassImpl::CreatePointer(cls);
	ASSERT_EQ(created._error, nullptr);
	// Read straight after the creation, before another allocation can replace the last location.
	const SourceLocation* location = _memory.GetLastLocation();
	ASSERT_NE(location, nullptr);
	EXPECT_STREQ(location->_file, "object_impl");
	EXPECT_EQ(location->GetLine(), 756);
	EXPECT_STREQ(location->_typeText, "test.Located");
	ClassImpl::FreeInstance(created._object);
	ReleaseClassRef(cls);
}

TEST_F(ClassInstancesTest, WithoutMemoryForTheInstanceTheErrorIsOutOfMemory)
{
	ClassImpl* cls = TwoComponentClass("test.Two");
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	// Finalizing is done, so the refusal falls on the instance. The failing creation must log no
	// callback and leave the class releasable.
	_memory.FailNextAllocations(1);
	events.clear();
	const CreatedObject created = ClassImpl::CreatePointer(cls);
	ASSERT_NE(created._error, nullptr);
	EXPECT_EQ(Recorded(created._error)->_kind, KERNELERROR::OUT_OF_MEMORY);
	EXPECT_TRUE(events.empty());
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// The error made while memory was there, not a new one.
TEST_F(ClassInstancesTest, WithoutMemoryTheErrorIsThePreallocatedOne)
{
	ASSERT_NO_FATAL_FAILURE(InstallOutOfMemoryErrorClass());
	// Started after the error class is installed and while memory is still available; the error it
	// makes has to exist before the refusal.
	ASSERT_TRUE(StartPreallocatedOutOfMemoryError());
	const ErrorMarker preallocated = GetPreallocatedOutOfMemoryError();
	ASSERT_NE(preallocated, nullptr);
	ClassImpl* cls = TwoComponentClass("test.Two");
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	const CreatedObject created = CreateRefused(cls, 1);
	// Compares the markers themselves: an equal kind or message would not show that no new error
	// was made.
	EXPECT_EQ(created._error, preallocated);
	EXPECT_EQ(created._object, nullptr);
	// Taken down in the reverse order of the setup, so the reserve is gone before the error class
	// and its default object are.
	StopPreallocatedOutOfMemoryError();
	RemoveOutOfMemoryErrorClass();
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// Making the out-of-memory error makes an object of its class, as the real
// error creation does: what that nested creation answered, and how deep it went.
ClassImpl* nestedErrorClass = nullptr;
// An entry is added only after its nested creation has returned, so with deeper nesting the
// innermost answer would come first.
std::vector<ErrorMarker> nestedErrors;
int nestedDepth = 0;

ErrorMarker CreateErrorThroughItsClass(KERNELERROR kind, const SourceLocation* location, const char* message)
{
	// A bound on the depth, so that a recursion fails the test instead of the stack.
	if (nestedDepth < 8)
	{
		// Never lowered on the way back, so it counts the nested creations of the whole test. The
		// test sets it to 0 before it starts.
		++nestedDepth;
		nestedErrors.push_back(ClassImpl::CreatePointer(nestedErrorClass)._error);
	}
	return RecordError(kind, location, message);
}

// Without the reserve and without any memory, the error's own object is
// refused too: that nested refusal answers the shared default error.
TEST_F(ClassInstancesTest, WithoutMemoryOrReserveTheErrorsOwnRefusalEndsInTheSharedError)
{
	ASSERT_NO_FATAL_FAILURE(InstallOutOfMemoryErrorClass());
	nestedErrorClass = _errorClass;
	// A precondition: with the reserve present, the refusal would answer the preallocated error
	// and the nested creation would not be reached.
	ASSERT_EQ(GetPreallocatedOutOfMemoryError(), nullptr);
	// Replaced only after the error class and its default object have been made.
	kernelErrors._create = &CreateErrorThroughItsClass;
	nestedErrors.clear();
	nestedDepth = 0;
	ClassImpl* cls = TwoComponentClass("test.Two");
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	// The depth bound allows one outer and eight nested creations, so 100 refusals leave none of
	// them with memory by accident.
	const CreatedObject created = CreateRefused(cls, 100);
	ASSERT_NE(created._error, nullptr);
	EXPECT_EQ(Recorded(created._error)->_kind, KERNELERROR::OUT_OF_MEMORY);
	// Exactly one entry: the outer refusal asks for an error, the nested creation is refused and
	// answers the shared marker without asking for another. That marker is the address put into
	// the global when the class was installed, and the two casts turn it into an ErrorMarker.
	EXPECT_EQ(nestedErrors, std::vector<ErrorMarker>{static_cast<ErrorMarker>(static_cast<void*>(&_defaultError))});
	RemoveOutOfMemoryErrorClass();
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassInstancesTest, ReleasingTheOnlyReferenceToASingletonKeepsIt)
{
	ClassImpl* cls = TwoComponentClass("test.Single", CLASSKIND::SINGLETON);
	// The count before the singleton is first handed out. The checks below show that it returns to
	// this value while the object stays alive, so a singleton kept by its class does not keep the
	// class alive in turn.
	const Int classCount = CountOf(cls);
	Result<void*> first{};
	ClassImpl::Create(first, cls);
	ASSERT_EQ(first._error, nullptr);
	EXPECT_EQ(CountOf(first._value), 8);
	EXPECT_EQ(CountOf(cls), classCount + 8);
	events.clear();
	ReleaseObjectRef(first._value);
	EXPECT_TRUE(events.empty());
	EXPECT_EQ(CountOf(cls), classCount);
	Result<void*> second{};
	// Hands out the object kept by the class and takes a class reference again, just as the first
	// call did.
	ClassImpl::Create(second, cls);
	EXPECT_EQ(second._value, first._value);
	EXPECT_EQ(CountOf(cls), classCount + 8);
	ReleaseObjectRef(second._value);
	EXPECT_EQ(CountOf(cls), classCount);
	// The returned error is not kept here, so the two checks below read it from the list of
	// recorded errors.
	EXPECT_EQ(ClassImpl::CreatePointer(cls)._object, nullptr);
	EXPECT_EQ(recordedErrors.back()._message, "CreatePointer can't be used for a singleton class.");
	EXPECT_EQ(recordedErrors.back()._kind, KERNELERROR::UNSUPPORTED_OPERATION);
	// The class takes its singleton with it: free, then destruct, last first.
	events.clear();
	ReleaseClassRef(cls);
	EXPECT_EQ(events, (Strings{"free B", "free A", "destruct B", "destruct A"}));
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassInstancesTest, AnAbstractClassHasNoInstances)
{
	// Built like the classes that can be created in the other tests; only the kind differs, so the
	// refusal comes from the kind.
	ClassImpl* cls = TwoComponentClass("test.Abstract", CLASSKIND::ABSTRACT);
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	ASSERT_NE(object._error, nullptr);
	EXPECT_EQ(Recorded(object._error)->_kind, KERNELERROR::UNSUPPORTED_OPERATION);
	EXPECT_EQ(Recorded(object._error)->_message, "Can't create an instance of abstract class test.Abstract");
	EXPECT_EQ(Recorded(object._error)->_line, 753);
	ReleaseClassRef(cls);
}

TEST_F(ClassInstancesTest, CopiesGoComponentByComponentUntilTheFirstError)
{
	ClassImpl* cls = TwoComponentClass("test.Two");
	ClassImpl* other = NewClass("test.Other");
	const CreatedObject source = ClassImpl::CreatePointer(cls);
	const CreatedObject destination = ClassImpl::CreatePointer(cls);
	// Comes from a class without components, which can still have instances. It serves as a
	// destination of a different class than the source.
	const CreatedObject stranger = ClassImpl::CreatePointer(other);
	ASSERT_TRUE(source._object && destination._object && stranger._object);
	events.clear();

	// The line also tells the outcome: 0 means the copy must succeed and the kind is not looked
	// at, and -1 is the line of the error that a failing copy callback records.
	struct Case
	{
		const void* _source;
		void* _destination;
		const char* _failingCopy;
		KERNELERROR _kind;
		Int _line;
		Strings _events;
	};
	// The first three rows are turned away before a callback runs, so they expect no events. In
	// the fourth, A's copy is logged and fails, and B's is not reached.
	const Case cases[] = {
		{nullptr, destination._object, "", KERNELERROR::NULLPTR, 876, {}},
		{source._object, nullptr, "", KERNELERROR::NULLPTR, 876, {}},
		{source._object, stranger._object, "", KERNELERROR::ILLEGAL_ARGUMENT, 881, {}},
		{source._object, destination._object, "A", KERNELERROR::UNKNOWN, -1, {"copy A"}},
		{source._object, destination._object, "", KERNELERROR::UNKNOWN, 0, {"copy A", "copy B"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._line);
		events.clear();
		// An empty name makes no component fail. The last row leaves it empty again.
		failingCopy = c._failingCopy;
		const ErrorMarker error = ClassImpl::CopyInstance(c._source, c._destination);
		EXPECT_EQ(events, c._events);
		if (c._line == 0)
		{
			EXPECT_EQ(error, nullptr);
			continue;
		}
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(Recorded(error)->_kind, c._kind);
		EXPECT_EQ(Recorded(error)->_line, c._line);
	}
	// Raw instances are freed by hand, and before their classes, because each needs the callbacks
	// of its class to be taken apart.
	ClassImpl::FreeInstance(source._object);
	ClassImpl::FreeInstance(destination._object);
	ClassImpl::FreeInstance(stranger._object);
	ReleaseClassRef(other);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

std::string lastText;
// Catches the text as plain characters and makes no String, so the text of a class can be checked
// without the String layer. The caller gets null as its text and has to cope with that.
String* RecordText(const char* text)
{
	lastText = text;
	return nullptr;
}

TEST_F(ClassInstancesTest, TheTextOfAClassNamesItsKindIdAndInterfaces)
{
	ObjectInterfaceDeclaration& i = Interface("test.I#1", {"Name"});
	ObjectInterfaceDeclaration& h = Interface("test.H#1", {"Name"});
	ComponentDefinition& c = Component<'C'>(0, {&i, &h});
	ComponentDefinition& d = Component<'D'>(0, {&i});
	auto* const saved = internal::makeTextString;
	// A global hook, put back at the end so that later texts are no longer caught here.
	internal::makeTextString = &RecordText;
	struct Case
	{
		const char* _id;
		Int32 _kind;
		const ComponentDescriptor* _component;
		const char* _text;
	};
	const Case cases[] = {
		{"test.A", CLASSKIND::CLASS, &c, "class test.A implements test.H#1, test.I#1"},
		{"test.B", CLASSKIND::CLASS, &d, "class test.B implements test.I#1"},
		{"test.S", CLASSKIND::SINGLETON, &objectImplDescriptor, "singleton class test.S implements tarvo.Object#1"},
		{"test.X", CLASSKIND::ABSTRACT, &objectImplDescriptor, "abstract class test.X implements tarvo.Object#1"},
	};
	for (const Case& k : cases)
	{
		SCOPED_TRACE(k._text);
		ClassImpl* cls = NewClass(k._id, k._kind);
		ASSERT_EQ(ClassImpl::AddComponent(cls, k._component)._error, nullptr);
		String* text = nullptr;
		// A null format gives the full text with the interfaces; the next test passes a format
		// that cuts it short.
		ClassImpl::ToString(text, cls, nullptr);
		EXPECT_EQ(lastText, k._text);
		ReleaseClassRef(cls);
	}
	internal::makeTextString = saved;
}

// With the String layer up: a format statement with the key "short".
TEST_F(ClassInstancesTest, TheShortFormatEndsTheTextAfterTheId)
{
	// Both tables are copied by value, as starting the String layer changes them. The copies are
	// written back at the end, after the layer has been taken down.
	const StringInterfaceTable strings = stringInterfaceTable;
	const CStringInterfaceTable cstrings = cstringInterfaceTable;
	ASSERT_TRUE(InitStringInterfaces());
	cStringInterfaceBinding._defaultObject = MakeDefaultCString()._object;
	FormatStatement* format = nullptr;
	FormatStatement::Create(format);
	ASSERT_NE(format, nullptr);
	CString* value = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	// The new string gets its reference by hand, so that ReleaseCStringRef has one to give back
	// after the statement has been given the value.
	AddReference(value);
	ASSERT_EQ(cstringInterfaceTable.SetChars(value, "1", 1), nullptr);
	ASSERT_EQ(FormatStatement::Set(format, "short", value), nullptr);
	ReleaseCStringRef(value);
	auto* const saved = internal::makeTextString;
	internal::makeTextString = &RecordText;
	ClassImpl* cls = TwoComponentClass("test.Short");
	String* text = nullptr;
	ClassImpl::ToString(text, cls, format);
	EXPECT_EQ(lastText, "class test.Short");
	internal::makeTextString = saved;
	// The class and the format go while the string interfaces still work. The interfaces follow,
	// then the default string, and the saved tables come last.
	ReleaseClassRef(cls);
	FormatStatement::Free(format);
	FreeStringInterfaces();
	FreeDefaultCString(cStringInterfaceBinding._defaultObject);
	cStringInterfaceBinding._defaultObject = nullptr;
	stringInterfaceTable = strings;
	cstringInterfaceTable = cstrings;
}

TEST_F(ClassInstancesTest, AReleaseAfterTheObjectModelShutDownOnlyStopsAndTheMemoryGoes)
{
	ClassImpl* cls = TwoComponentClass("test.Late");
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	ASSERT_EQ(object._error, nullptr);
	// Taken after the creation, so it includes the reference held by the instance. An unchanged
	// count below therefore means that this reference was not given back.
	const Int classCount = CountOf(cls);
	const Int liveBefore = _memory.GetLiveBlockCount();
	events.clear();
	SetObjectModelState(OBJECTMODELSTATE::SHUTTING_DOWN);
	testkit::StdoutCapture capture;
	ReleaseObjectRef(object._value);
	const std::string output = capture.Finish();
	// Set back before the checks, so the release of the class at the end does not run in the
	// shutdown state.
	SetObjectModelState(OBJECTMODELSTATE::NOT_RUNNING);
	EXPECT_TRUE(events.empty());
	EXPECT_EQ(CountOf(cls), classCount);
	// The block of the instance is gone although no free or destruct callback ran: after the
	// shutdown only the memory is given back.
	EXPECT_EQ(_memory.GetLiveBlockCount(), liveBefore - 1);
	const std::string stop = "Object model already shut down, check for dangling (static) BaseRef or reference to object of type test.Late";
	ASSERT_NE(output.find(stop), std::string::npos) << output;
	// The first and the last place of the message are the same, so it was written exactly once.
	EXPECT_EQ(output.find(stop), output.rfind(stop));
	// The instance's class reference stays: the class outlives the release.
	CountedBlockHeader::Of(cls)->Count().fetch_sub(8);
	ReleaseClassRef(cls);
}

// What an entity's stop releases while the tear-down frees the entities is
// destroyed in order: no stop, the callbacks run and the class reference goes.
TEST_F(ClassInstancesTest, AReleaseByTheTearDownItselfDestroysTheObjectQuietly)
{
	ClassImpl* cls = TwoComponentClass("test.Held");
	// Taken before the creation, unlike in the test above, so the same count after the release
	// means that the instance gave its class reference back.
	const Int classCount = CountOf(cls);
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	ASSERT_EQ(object._error, nullptr);
	events.clear();
	SetObjectModelState(OBJECTMODELSTATE::SHUTTING_DOWN);
	// This flag is what sets the case apart from the test above: the state is the same, but the
	// release now goes the normal way. Both are reset before the checks.
	SetFreeingEntities(true);
	testkit::StdoutCapture capture;
	ReleaseObjectRef(object._value);
	const std::string output = capture.Finish();
	SetFreeingEntities(false);
	SetObjectModelState(OBJECTMODELSTATE::NOT_RUNNING);
	EXPECT_EQ(output.find("Object model already shut down"), std::string::npos) << output;
	EXPECT_FALSE(events.empty());
	EXPECT_EQ(CountOf(cls), classCount);
	ReleaseClassRef(cls);
}

// Class records have no cache-line alignment: wherever the counts lie, each
// thread's words share a line with no other slot's, or threads making
// objects of one class would fight over lines.
TEST(InstanceCountsLayout, EachSlotHasALineOfItsOwnAtEveryPlacement)
{
	constexpr UInt LINE = 64;
	// Aligned to a line, so the shift is exactly the position within a line, and one line longer
	// than the counts, so that a shift of up to 63 still fits.
	alignas(64) static unsigned char storage[sizeof(InstanceCounts) + LINE];
	// Steps by the type's own alignment, because only such addresses are valid for it. An
	// alignment of 8 would give the eight placements 0, 8 and so on up to 56.
	for (UInt shift = 0; shift < LINE; shift += alignof(InstanceCounts))
	{
		auto* counts = new (storage + shift) InstanceCounts();
		const auto lineOf = [](const std::atomic<UInt>& word) { return reinterpret_cast<UInt>(&word) / LINE; };
		std::set<UInt> lines;
		for (Int slot = 0; slot < InstanceCounts::SLOTS; ++slot)
		{
			EXPECT_EQ(lineOf(counts->Created(slot)), lineOf(counts->Released(slot))) << "shift " << shift << ", slot " << slot;
			EXPECT_EQ(lineOf(counts->Created(slot)), lineOf(counts->Active(slot))) << "shift " << shift << ", slot " << slot;
			// The insertion fails if an earlier slot already has this line. As the two checks
			// above tie the slot's other words to the same line, one entry per slot is enough.
			EXPECT_TRUE(lines.insert(lineOf(counts->Created(slot))).second) << "shift " << shift << ", slot " << slot;
			// Having a line of its own is not enough: at each placement the words must also lie
			// inside the array, or a slot would write over its neighbours in the class record.
			EXPECT_GE(&counts->Created(slot), &counts->_slotWords[0]);
			EXPECT_LT(&counts->Active(slot), &counts->_slotWords[0] + std::size(counts->_slotWords));
		}
		// The shared count must not lie in a slot's line either, or changing it would disturb the
		// thread using that slot.
		EXPECT_EQ(lines.count(lineOf(counts->_shared)), 0U) << "shift " << shift;
		// Placement new needs the destructor called by hand, and the next shift builds its counts
		// over the same storage.
		counts->~InstanceCounts();
	}
}

} // namespace
} // namespace tarvo::classtest
