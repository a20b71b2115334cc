// The reference table of the readers: shared objects, back references, weak
// placeholders, skipped data, substitutions, and indices that documents may
// have crafted (unknown entries, foreign types, huge values).
#include <deque>
#include <string>
#include <vector>

#include "documents/countedtesttype.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/documents/dataformat_utility.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/parametrictype.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::initializationtest
{
namespace
{

// Feeds a ReferenceTranslation with the references a document could contain and checks what it
// stores, finds and refuses. The fixture prepares the table, and its Translate helper passes on a
// kind, an index, a reference type and a target, then returns the error, the handled flag and the
// object. The tests compare these with the target word, the weak slot and the entry that Find
// returns. Words, weak slots and created objects belong to the fixture, which gives them up before
// it resets the table. Tests that loop call Prepare again so that an index used in one round is
// free in the next.
constexpr char OBJECT_IMPL[] = "net.tarvo.core.impl.Object.ObjectImpl";
// Text of the error for a reference that does not fit the table. The tests compare it by Message,
// so a refusal for another reason does not pass as this one.
constexpr char BROKEN[] = "File format contains broken reference.";

// Owns whatever the table points at during a test. Word and WeakSlot hand out addresses inside
// deques, because push_back on a deque leaves existing elements in place, while a vector could
// move them under the table.
class ReferenceTranslationTest : public ObjectModelFixture
{
protected:
	ReferenceTranslationTest()
	{
		test::FillCountedTestType(_numberType, "test.CountedNumber");
		test::FillCountedTestType(_wideNumberType, "test.CountedWideNumber");
		_numbers = GetStrongReferenceType(&_numberType);
		_wideNumbers = GetStrongReferenceType(&_wideNumberType);
		// An empty interface set asks nothing of an object, so this reference type accepts both
		// classes used here. The dictionary type below requires one interface, which ObjectImpl
		// lacks; the refusal rows rely on that difference.
		_anyObject = GetStrongReferenceType(GetInterfaceSetType(ValueBlock{nullptr, 0})._type);
		const ObjectInterfaceDeclaration* dictionary = &dataDictionaryObjectInterfaceDeclaration;
		_dictionaryObject = GetStrongReferenceType(GetInterfaceSetType(ValueBlock{&dictionary, 1})._type);
		// Translate reads type->_flags without a check, so a type that could not be built has to
		// show up here.
		EXPECT_TRUE(_numbers && _wideNumbers && _anyObject && _dictionaryObject);
		// Prepare has to come before the first weak object reference, since it looks up the class
		// from which object placeholders are made.
		EXPECT_EQ(_translation.Prepare(), nullptr);
	}

	~ReferenceTranslationTest() override
	{
		// Weak slots are detached first, then the strong words and the fixture's own references
		// go, then the table. The two value types are released last because destructing the words
		// and table entries still goes through them.
		for (void*& slot : _weakSlots)
			WeakRefServices::Reset(reinterpret_cast<WeakRefSlot*>(&slot));
		// Words of refused or skipped references are still null here and are destructed like the
		// others.
		for (auto& [type, word] : _words)
			type->_operations.Destruct(type, &word, 1);
		for (void* object : _objects)
			ReleaseObjectRef(object);
		_translation.Reset();
		_numberType.ReleaseOwnedData();
		_wideNumberType.ReleaseOwnedData();
	}

	// A strong reference word of the type, destroyed by the fixture.
	void** Word(const DataType* type)
	{
		_words.push_back({type, nullptr});
		return &_words.back().second;
	}

	// A weak slot, detached by the fixture.
	void* WeakSlot()
	{
		_weakSlots.push_back(nullptr);
		return &_weakSlots.back();
	}

	// A new object of the class (one reference held by the fixture).
	void* Make(const char* classId)
	{
		// The fixture keeps the reference from creation until teardown, so a test can still
		// compare the pointer after the table has let go of the object.
		const Result<void*> made = NewObjectOf(FindRegisteredClass(Id(classId)));
		EXPECT_EQ(made._error, nullptr);
		_objects.push_back(made._value);
		return made._value;
	}

	// Result of one Translate call. _handled is true when the index alone settled the reference,
	// as for a back reference, and false when an object was stored for it.
	struct Outcome
	{
		ErrorMarker _error;
		Bool _handled;
		void* _object;
	};

	// Calls the table with the type's own flags. A test that passes skip sees the table's change
	// to it, because the conditional yields the caller's variable itself; without skip a local
	// false is used.
	Outcome Translate(UInt8 kind, UInt32 index, const DataType* type, void* target, Bool weak = false, void* preCreated = nullptr,
		Bool* skip = nullptr)
	{
		Bool noSkip = false;
		// Starts as a non-null dummy, so a test that expects a null object proves that Translate
		// really wrote the result.
		void* object = reinterpret_cast<void*>(1);
		const Result<Bool> result =
			_translation.Translate(kind, index, skip ? *skip : noSkip, type->_flags, weak, target, object, type, preCreated);
		return {result._error, result._value, object};
	}

	// What the weak slot points at: the first word of its entry, without the
	// entry's lock bit (a value with one owner cannot be taken through it).
	static void* WeakTarget(void* slot)
	{
		// The slot holds the address of an entry whose first word is the object's address with bit
		// 0 as the lock. A first word of 0x5001 gives 0x5000, and an empty slot gives null.
		const void* entry = *static_cast<void* const*>(slot);
		return entry ? reinterpret_cast<void*>(*static_cast<const UInt*>(entry) & ~UInt(1)) : nullptr;
	}

	// The two value types differ in their identifier, which lets a test store a value of one and
	// ask for it as the other.
	DataType _numberType;
	DataType _wideNumberType;
	const DataType* _numbers = nullptr;
	const DataType* _wideNumbers = nullptr;
	const DataType* _anyObject = nullptr;
	const DataType* _dictionaryObject = nullptr;
	std::deque<std::pair<const DataType*, void*>> _words;
	std::deque<void*> _weakSlots;
	std::vector<void*> _objects;
	ReferenceTranslation _translation;
};

TEST_F(ReferenceTranslationTest, SharedObjectsAreFoundByBackReferences)
{
	for (const Bool isObject : {false, true})
	{
		SCOPED_TRACE(isObject ? "class object" : "plain value");
		// Empties the table, so index 0 can be defined again for the second kind of type. Without
		// it the second round would store over the entry of the first and be refused.
		ASSERT_EQ(_translation.Prepare(), nullptr);
		const DataType* type = isObject ? _anyObject : _numbers;
		// A class object is created by the caller and handed in, while a plain value is made by
		// the table itself; hence the null here and the check for a non-null object below.
		void* made = isObject ? Make(OBJECT_IMPL) : nullptr;
		void** first = Word(type);
		const Outcome stored = Translate(REFERENCEKIND::SHARED, 0, type, first, false, made);
		ASSERT_EQ(stored._error, nullptr) << Message(stored._error);
		EXPECT_FALSE(stored._handled);
		ASSERT_NE(stored._object, nullptr);
		EXPECT_EQ(*first, stored._object);
		if (isObject)
		{
			EXPECT_EQ(stored._object, made);
		}
		// Kinds 2 and 6 both resolve the index.
		for (const UInt8 kind : {REFERENCEKIND::BACK, REFERENCEKIND::BACK_OTHER})
		{
			void** again = Word(type);
			const Outcome back = Translate(kind, 0, type, again);
			EXPECT_EQ(back._error, nullptr);
			EXPECT_TRUE(back._handled);
			EXPECT_EQ(*again, *first);
		}
		// Objects stored here without index never enter the table.
		for (const UInt8 kind : {REFERENCEKIND::HERE, REFERENCEKIND::DELAYED})
		{
			void** here = Word(type);
			// Index 9 is passed although these kinds do not use one. Find(9) staying null shows
			// that the table ignored it.
			const Outcome local = Translate(kind, 9, type, here, false, isObject ? Make(OBJECT_IMPL) : nullptr);
			EXPECT_EQ(local._error, nullptr);
			EXPECT_FALSE(local._handled);
			EXPECT_NE(*here, nullptr);
			EXPECT_EQ(_translation.Find(9), nullptr);
		}
	}
}

TEST_F(ReferenceTranslationTest, WeakReferencesBeforeTheirObjectPointAtItOnceRead)
{
	// The second index is 4294967294, so index + 1 still fits 32 bits. It shows that a weak
	// reference to a huge index works like one to a small index.
	for (const UInt32 index : {UInt32(7), UInt32(0xFFFFFFFE)})
		for (const Bool isObject : {false, true})
		{
			SCOPED_TRACE(std::string(isObject ? "class object " : "plain value ") + std::to_string(index));
			ASSERT_EQ(_translation.Prepare(), nullptr);
			// Counted after Prepare, so that the difference below covers just the weak reference
			// and not what Prepare allocated.
			const Int live = _allocator.GetLiveBlockCount();
			const DataType* type = isObject ? _anyObject : _numbers;
			void* slot = WeakSlot();
			// A strong back reference to an unknown index is an error, but a weak one is accepted:
			// the table puts a placeholder under the index and points the slot at it.
			const Outcome weak = Translate(REFERENCEKIND::BACK, index, type, slot, true);
			ASSERT_EQ(weak._error, nullptr);
			EXPECT_TRUE(weak._handled);
			ASSERT_NE(_translation.Find(index), nullptr);
			void* placeholder = _translation.Find(index)->_object;
			EXPECT_EQ(WeakTarget(slot), placeholder);
			// A placeholder, its holder and one table entry: nothing in proportion to the index.
			EXPECT_LT(_allocator.GetLiveBlockCount() - live, 16);

			void* made = isObject ? Make(OBJECT_IMPL) : nullptr;
			void** word = Word(type);
			const Outcome stored = Translate(REFERENCEKIND::SHARED, index, type, word, false, made);
			ASSERT_EQ(stored._error, nullptr);
			// A plain value becomes the placeholder; a class object takes its weak references.
			EXPECT_EQ(stored._object, isObject ? made : placeholder);
			EXPECT_EQ(*word, stored._object);
			EXPECT_EQ(_translation.Find(index)->_object, stored._object);
			EXPECT_EQ(WeakTarget(slot), stored._object);
			// The destructor resets this slot once more, so the code relies on Reset accepting a
			// slot that is already empty.
			WeakRefServices::Reset(static_cast<WeakRefSlot*>(slot));
		}
}

TEST_F(ReferenceTranslationTest, CraftedReferencesAreRefusedAndChangeNothing)
{
	// Known state for the rows below: 1 is a number, 2 an ObjectImpl, 3 a placeholder for any
	// object, 6 one that requires the dictionary interface, and 8 one that was asked for first
	// without and then with that interface. Indices 4 and 5 stay empty.
	ASSERT_EQ(Translate(REFERENCEKIND::SHARED, 1, _numbers, Word(_numbers))._error, nullptr);
	ASSERT_EQ(Translate(REFERENCEKIND::SHARED, 2, _anyObject, Word(_anyObject), false, Make(OBJECT_IMPL))._error, nullptr);
	ASSERT_EQ(Translate(REFERENCEKIND::BACK, 3, _anyObject, WeakSlot(), true)._error, nullptr);
	// Placeholders of weak references that require more than any object.
	ASSERT_EQ(Translate(REFERENCEKIND::BACK, 6, _dictionaryObject, WeakSlot(), true)._error, nullptr);
	ASSERT_EQ(Translate(REFERENCEKIND::BACK, 8, _anyObject, WeakSlot(), true)._error, nullptr);
	ASSERT_EQ(Translate(REFERENCEKIND::BACK, 8, _dictionaryObject, WeakSlot(), true)._error, nullptr);
	struct Crafted
	{
		const char* _what;
		UInt8 _kind;
		UInt32 _index;
		const DataType* const* _type;
		Bool _weak;
	};
	// The rows run in order against one table, so each depends on the refusals before it having
	// left the entries unchanged.
	const Crafted rows[] = {
		{"strong back reference to an empty index", REFERENCEKIND::BACK, 5, &_numbers, false},
		{"the same through kind 6", REFERENCEKIND::BACK_OTHER, 5, &_numbers, false},
		{"strong back reference to a huge index", REFERENCEKIND::BACK, 0xFFFFFFFE, &_numbers, false},
		{"a value read as another type's value", REFERENCEKIND::BACK, 1, &_wideNumbers, false},
		{"a value read as an object", REFERENCEKIND::BACK, 1, &_anyObject, true},
		{"an object read as a value", REFERENCEKIND::BACK, 2, &_numbers, false},
		{"an object lacking the required interface", REFERENCEKIND::BACK, 2, &_dictionaryObject, false},
		{"a placeholder through a strong reference", REFERENCEKIND::BACK, 3, &_anyObject, false},
		{"a value stored over another type's value", REFERENCEKIND::SHARED, 1, &_wideNumbers, false},
		{"a value stored over an object placeholder", REFERENCEKIND::SHARED_DELAYED, 3, &_numbers, false},
		{"an object stored over a value", REFERENCEKIND::SHARED, 1, &_anyObject, false},
		{"an object lacking what the weak reference before it requires", REFERENCEKIND::SHARED, 6, &_anyObject, false},
		{"an object lacking what a later weak reference requires", REFERENCEKIND::SHARED_DELAYED, 8, &_anyObject, false},
		{"a second object under the index of an object", REFERENCEKIND::SHARED, 2, &_anyObject, false},
	};
	for (const Crafted& row : rows)
	{
		SCOPED_TRACE(row._what);
		const DataType* type = *row._type;
		const Int live = _allocator.GetLiveBlockCount();
		// The object under the index, or null where there is none. A refused reference may neither
		// replace an entry nor create one, so the same expression is compared again afterwards.
		const void* before = _translation.Find(row._index) ? _translation.Find(row._index)->_object : nullptr;
		void* target = row._weak ? WeakSlot() : Word(type);
		// An object is handed in on each row, even for back references and plain values, so the
		// block count below also shows that a refusal does not pile up copies or entries.
		const Outcome outcome = Translate(row._kind, row._index, type, target, row._weak, Make(OBJECT_IMPL));
		EXPECT_EQ(Message(outcome._error), BROKEN);
		EXPECT_EQ(*static_cast<void**>(target), nullptr);
		EXPECT_EQ(_translation.Find(row._index) ? _translation.Find(row._index)->_object : nullptr, before);
		// The error object itself and the test's new object are all that stay.
		EXPECT_LE(_allocator.GetLiveBlockCount() - live, 3);
	}
	// 0 and 7 lie just outside the range of reference kinds. They are reported as an illegal
	// argument and not as a broken reference, even though index 1 holds a fitting number.
	for (const UInt8 kind : {UInt8(0), UInt8(7)})
	{
		EXPECT_EQ(Recorded(Translate(kind, 1, _numbers, Word(_numbers))._error)->_kind, KERNELERROR::ILLEGAL_ARGUMENT);
		EXPECT_EQ(Recorded(_translation.Substitute(kind, 1, _numbers, Word(_numbers), nullptr))->_kind, KERNELERROR::ILLEGAL_ARGUMENT);
	}
	// Substitutions: no entry, an entry of a value for an object, no replacement.
	void** word = Word(_anyObject);
	// A substitution replaces an existing entry and does not create one: index 4 is empty before
	// and after.
	EXPECT_EQ(Message(_translation.Substitute(REFERENCEKIND::SHARED, 4, _anyObject, word, Make(OBJECT_IMPL))), BROKEN);
	EXPECT_EQ(_translation.Find(4), nullptr);
	const void* value = _translation.Find(1)->_object;
	EXPECT_EQ(Message(_translation.Substitute(REFERENCEKIND::SHARED, 1, _anyObject, word, Make(OBJECT_IMPL))), BROKEN);
	EXPECT_EQ(_translation.Find(1)->_object, value);
	// Index 2 does hold an object, so the error comes from the missing replacement alone.
	EXPECT_EQ(Recorded(_translation.Substitute(REFERENCEKIND::SHARED, 2, _anyObject, word, nullptr))->_kind, KERNELERROR::NULLPTR);
	// The three substitutions shared this word, so null here shows that none of them wrote to it
	// before failing.
	EXPECT_EQ(*word, nullptr);
}

TEST_F(ReferenceTranslationTest, AnObjectImplementingTheReferenceIsAccepted)
{
	void* dictionary = Make(DATA_DICTIONARY_OBJECT_CLASS_ID);
	ASSERT_EQ(Translate(REFERENCEKIND::SHARED, 0, _anyObject, Word(_anyObject), false, dictionary)._error, nullptr);
	void** word = Word(_dictionaryObject);
	// The entry was stored through the type without requirements and is now asked for through the
	// stricter one. It is accepted because the object's class counts, not the type under which it
	// was stored.
	EXPECT_EQ(Translate(REFERENCEKIND::BACK, 0, _dictionaryObject, word)._error, nullptr);
	EXPECT_EQ(*word, dictionary);

	// Weak references of both types before the object: it satisfies both.
	void* anySlot = WeakSlot();
	void* dictionarySlot = WeakSlot();
	// Both slots wait on the same index, so the placeholder carries the requirements of both
	// types. The dictionary object meets them; the row for index 8 above shows an ObjectImpl
	// failing the same test.
	ASSERT_EQ(Translate(REFERENCEKIND::BACK, 1, _anyObject, anySlot, true)._error, nullptr);
	ASSERT_EQ(Translate(REFERENCEKIND::BACK, 1, _dictionaryObject, dictionarySlot, true)._error, nullptr);
	void* later = Make(DATA_DICTIONARY_OBJECT_CLASS_ID);
	EXPECT_EQ(Translate(REFERENCEKIND::SHARED, 1, _anyObject, Word(_anyObject), false, later)._error, nullptr);
	EXPECT_EQ(WeakTarget(anySlot), later);
	EXPECT_EQ(WeakTarget(dictionarySlot), later);
}

TEST_F(ReferenceTranslationTest, SkippedSharedObjectsAreHeldForLaterBackReferences)
{
	for (const Bool isObject : {false, true})
	{
		SCOPED_TRACE(isObject ? "class object" : "plain value");
		ASSERT_EQ(_translation.Prepare(), nullptr);
		const DataType* type = isObject ? _anyObject : _numbers;
		Bool skip = true;
		void** unused = Word(type);
		// A skipped object without an index cannot be asked for again, so nothing is stored, the
		// object result is null and skip stays set.
		const Outcome local = Translate(REFERENCEKIND::HERE, 0, type, unused, false, isObject ? Make(OBJECT_IMPL) : nullptr, &skip);
		EXPECT_EQ(local._error, nullptr);
		EXPECT_EQ(local._object, nullptr);
		EXPECT_TRUE(skip);
		EXPECT_EQ(*unused, nullptr);

		// A skipped object with an index may still be the target of a later back reference. The
		// table therefore keeps it and clears skip, so that its content is read, while the target
		// word stays untouched.
		const Outcome shared = Translate(REFERENCEKIND::SHARED, 4, type, unused, false, isObject ? Make(OBJECT_IMPL) : nullptr, &skip);
		ASSERT_EQ(shared._error, nullptr);
		EXPECT_FALSE(skip);
		ASSERT_NE(shared._object, nullptr);
		EXPECT_EQ(*unused, nullptr);

		// Set again because the call above cleared it. A skipped back reference counts as handled
		// but leaves its word null.
		skip = true;
		void** back = Word(type);
		EXPECT_TRUE(Translate(REFERENCEKIND::BACK, 4, type, back, false, nullptr, &skip)._handled);
		EXPECT_EQ(*back, nullptr);
		skip = false;
		EXPECT_EQ(Translate(REFERENCEKIND::BACK, 4, type, back, false, nullptr, &skip)._error, nullptr);
		EXPECT_EQ(*back, shared._object);
	}
}

TEST_F(ReferenceTranslationTest, ASubstitutionReplacesTheEntryAndTakesItsWeakReferences)
{
	void* slot = WeakSlot();
	ASSERT_EQ(Translate(REFERENCEKIND::BACK, 3, _anyObject, slot, true)._error, nullptr);
	void** word = Word(_anyObject);
	void* read = Make(OBJECT_IMPL);
	ASSERT_EQ(Translate(REFERENCEKIND::SHARED, 3, _anyObject, word, false, read)._error, nullptr);
	ASSERT_EQ(WeakTarget(slot), read);

	void* replacement = Make(OBJECT_IMPL);
	EXPECT_EQ(_translation.Substitute(REFERENCEKIND::SHARED, 3, _anyObject, word, replacement), nullptr);
	EXPECT_EQ(*word, replacement);
	// The object read first is still alive through the fixture's reference, so the slot moved
	// because of the substitution and not because its target died.
	EXPECT_EQ(WeakTarget(slot), replacement);
	void** later = Word(_anyObject);
	EXPECT_EQ(Translate(REFERENCEKIND::BACK, 3, _anyObject, later)._error, nullptr);
	EXPECT_EQ(*later, replacement);

	// Objects without index only change their own reference.
	void** local = Word(_anyObject);
	// The kind decides, not the index: index 3 is passed and in use, yet its entry keeps the
	// replacement.
	EXPECT_EQ(_translation.Substitute(REFERENCEKIND::HERE, 3, _anyObject, local, read), nullptr);
	EXPECT_EQ(*local, read);
	EXPECT_EQ(_translation.Find(3)->_object, replacement);
}

// The object is read as for a strong reference and held by the table, so
// the weak slot that asked points at a live object.
TEST_F(ReferenceTranslationTest, AWeakReferenceWithAStoredObjectIsReportedAndReadAsStrong)
{
	for (const Bool isObject : {false, true})
		for (const UInt8 kind : {REFERENCEKIND::HERE, REFERENCEKIND::SHARED, REFERENCEKIND::DELAYED, REFERENCEKIND::SHARED_DELAYED})
		{
			SCOPED_TRACE(std::string(isObject ? "class object " : "plain value ") + std::to_string(int(kind)));
			const DataType* type = isObject ? _anyObject : _numbers;
			void* slot = WeakSlot();
			// The failed assertion is only printed and the call goes on to succeed, so its text
			// has to be caught from standard output.
			testkit::StdoutCapture capture;
			const Outcome outcome = Translate(kind, 11, type, slot, true, isObject ? Make(OBJECT_IMPL) : nullptr);
			const std::string out = capture.Finish();
			EXPECT_NE(out.find("CRITICAL: Assertion failed: isWeakRef == false ["), std::string::npos) << out;
			ASSERT_EQ(outcome._error, nullptr);
			EXPECT_FALSE(outcome._handled);
			ASSERT_NE(outcome._object, nullptr);
			EXPECT_EQ(WeakTarget(slot), outcome._object);
			const Bool shared = kind == REFERENCEKIND::SHARED || kind == REFERENCEKIND::SHARED_DELAYED;
			// Just the two shared kinds file the object under index 11. For the others the table
			// holds it without an index, which keeps the weak slot's target alive.
			EXPECT_EQ(_translation.Find(11) ? _translation.Find(11)->_object : nullptr, shared ? outcome._object : nullptr);
			ASSERT_EQ(_translation.Prepare(), nullptr);
		}
}

TEST_F(ReferenceTranslationTest, ResetReleasesEverythingAndPrepareForgetsTheDocument)
{
	// The constructor already prepared the table. Resetting first makes the block count a baseline
	// for an empty table.
	_translation.Reset();
	const Int live = _allocator.GetLiveBlockCount();
	ASSERT_EQ(_translation.Prepare(), nullptr);
	Bool skip = true;
	// No target is given: with skip set, the shared object is held by the table alone. That makes
	// it a good check that the table releases what it holds.
	ASSERT_EQ(Translate(REFERENCEKIND::SHARED, 1, _numbers, nullptr, false, nullptr, &skip)._error, nullptr);
	skip = true;
	ASSERT_EQ(Translate(REFERENCEKIND::SHARED, 2, _anyObject, nullptr, false, Make(OBJECT_IMPL), &skip)._error, nullptr);
	void* slot = WeakSlot();
	ASSERT_EQ(Translate(REFERENCEKIND::BACK, 5000, _anyObject, slot, true)._error, nullptr);
	ASSERT_EQ(Translate(REFERENCEKIND::BACK, 0x80000000, _numbers, WeakSlot(), true)._error, nullptr);
	// Asking for the largest size succeeds, and so does a smaller size afterwards. Neither creates
	// entries, as the two Find calls show.
	EXPECT_TRUE(_translation.EnsureSize(0xFFFFFFFF));
	EXPECT_TRUE(_translation.EnsureSize(100));
	EXPECT_EQ(_translation.Find(99), nullptr);
	EXPECT_EQ(_translation.Find(0xFFFFFFFE), nullptr);

	ASSERT_EQ(_translation.Prepare(), nullptr);
	for (const UInt32 index : {UInt32(1), UInt32(2), UInt32(5000), UInt32(0x80000000)})
		EXPECT_EQ(_translation.Find(index), nullptr) << index;
	EXPECT_EQ(Message(Translate(REFERENCEKIND::BACK, 1, _numbers, Word(_numbers))._error), BROKEN);
	// The weak slot lost its placeholder with the reset.
	EXPECT_EQ(WeakTarget(slot), nullptr);
	_translation.Reset();
	// Weak entries and the fixture's objects would count as live blocks, so they are given up here
	// and not in the destructor.
	for (void*& weak : _weakSlots)
		WeakRefServices::Reset(reinterpret_cast<WeakRefSlot*>(&weak));
	for (void* object : _objects)
		ReleaseObjectRef(object);
	// Keeps the destructor from releasing the same objects a second time.
	_objects.clear();
	// The broken-reference error above is the one block left.
	EXPECT_LE(_allocator.GetLiveBlockCount() - live, 1);
}

TEST_F(ReferenceTranslationTest, AWeakObjectReferenceWithoutPrepareHasNoPlaceholderClass)
{
	ReferenceTranslation unprepared;
	void* slot = WeakSlot();
	Bool skip = false;
	void* object = nullptr;
	// Called directly because the fixture's helper uses the prepared table. With no placeholder
	// class known, the reference fails and leaves no entry.
	const Result<Bool> result = unprepared.Translate(REFERENCEKIND::BACK, 0, skip, _anyObject->_flags, true, slot, object, _anyObject, nullptr);
	ASSERT_NE(Recorded(result._error), nullptr);
	EXPECT_EQ(Recorded(result._error)->_kind, KERNELERROR::NULLPTR);
	EXPECT_EQ(unprepared.Find(0), nullptr);
}

// Placeholders of weak object references are instances of ObjectRef's class:
// without its registration nothing can stand in for an object not yet read.
TEST_F(ReferenceTranslationTest, PrepareNeedsTheObjectRefRegistration)
{
	ExtensionPoint* classes = FindExtensionPoint(Id("tarvo.Classes"));
	ASSERT_NE(classes, nullptr);
	const Data* filed = FindExtension(classes, Id(OBJECT_IMPL));
	ASSERT_NE(filed, nullptr);
	// The registration is copied before it is removed, because filed points at the value the
	// extension point holds and the copy is needed to put it back.
	Data saved;
	ASSERT_EQ(saved.Set(filed->GetType(), filed->GetTypedPtr(filed->GetType())), nullptr);
	ASSERT_TRUE(RemoveExtension(classes, Id(OBJECT_IMPL)));

	// Nothing is asserted between the removal and AddExtension: a failing ASSERT returns at once
	// and would leave the class unregistered for the tests that follow.
	const ErrorMarker prepared = _translation.Prepare();
	void* slot = WeakSlot();
	const Outcome weak = Translate(REFERENCEKIND::BACK, 0, _anyObject, slot, true);
	EXPECT_EQ(AddExtension(classes, Id(OBJECT_IMPL), saved), nullptr);

	ASSERT_NE(prepared, nullptr);
	EXPECT_EQ(Message(prepared), "Registration for ObjectRef missing");
	EXPECT_EQ(Recorded(prepared)->_kind, KERNELERROR::ILLEGAL_STATE);
	ASSERT_NE(weak._error, nullptr);
	// The constructor's Prepare had found the class, yet the weak reference fails now, so a failed
	// Prepare does not leave the earlier class in use.
	EXPECT_EQ(Recorded(weak._error)->_kind, KERNELERROR::NULLPTR);
	EXPECT_EQ(WeakTarget(slot), nullptr);
	EXPECT_EQ(_translation.Find(0), nullptr);
	EXPECT_EQ(_translation.Prepare(), nullptr) << "the registration is back";
}

} // namespace
} // namespace tarvo::initializationtest
