// The empty, plain and locked dictionary-object classes on the started object
// model: storing through the object interface, text, equality by component,
// hashes, copies and their failures, member descriptions and the lock check.
#include <regex>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "dictionaries/dictionaryobjectfixture.h"
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/kernelcomponents.h"
#include "datatypes/recordingserializer.h"
#include "implementation/dictionaries/datadictionarytype.h"

namespace tarvo::dictionaryobjecttest
{
namespace
{

// Exercises the dictionary object classes through their object interface and, where that is not
// enough, through the component data and callbacks behind it. Make creates an object and keeps its
// reference until TearDown, so tests can build many objects and leave early; tests that watch an
// object being freed create and release it themselves. Most checks store Int32 keys and values,
// then read, compare, hash, print or copy the object. Errors are compared by identity where one
// shared instance is expected, and by class and place where an allocation was made to fail.
class DictionaryObjectTest : public DictionaryObjectFixture
{
protected:
	void TearDown() override
	{
		// Objects go before the variables, because a reference object was given the address of its
		// variable and may still use it while it is released.
		for (void* object : _objects)
			ReleaseObjectRef(object);
		_objects.clear();
		// The variable is set to null before its record is released, so it does not point at a
		// record that may be gone.
		for (DataDictionaryRecord*& variable : _variables)
			if (variable)
				ReleaseDataDictionaryRef(std::exchange(variable, nullptr));
		_variables.clear();
	}

	// A new object released at the end of the test.
	void* Make(const char* classId)
	{
		void* object = New(classId);
		// A fatal check cannot be used in a function that returns a value, so callers get null and
		// have to check for it themselves.
		EXPECT_NE(object, nullptr) << classId;
		if (object)
			_objects.push_back(object);
		return object;
	}

	std::vector<void*> _objects;
	// The variables of reference objects; they stay in place until the end.
	std::deque<DataDictionaryRecord*> _variables;
};

TEST_F(DictionaryObjectTest, ClassesAreObjectImplAndTheirOwnComponent)
{
	for (const char* id : {DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, DATA_DICTIONARY_OBJECT_CLASS_ID, DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID,
			 DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID, DATA_DICTIONARY_OBJECT_REFERENCE_CLASS_ID})
	{
		ClassDefinition* definition = Definition(id);
		ASSERT_NE(definition, nullptr) << id;
		ASSERT_NE(definition->_class, nullptr) << id;
		const ValueBlock components = classInterfaceTable.GetComponents(definition->_class);
		ASSERT_EQ(components._count, 2) << id;
		// The order matters: the general object implementation comes first, then the component
		// that carries the same id as the class.
		const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
		EXPECT_STREQ(infos[0]->_descriptor->GetId().GetCString(), "net.tarvo.core.impl.Object.ObjectImpl");
		EXPECT_STREQ(infos[1]->_descriptor->GetId().GetCString(), id);
		EXPECT_EQ(classInterfaceTable.GetKind(definition->_class), UInt32(CLASSKIND::CLASS));
	}
}

TEST_F(DictionaryObjectTest, ClassRecordThatCannotBeMadeIsOutOfMemoryAtItsDefinitionLine)
{
	struct Case
	{
		const char* id;
		Int line;
	};
	// Each number is the place the error records within the implementation source. Moving a class
	// definition there means changing its number here.
	for (const Case& c : {Case{DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, 59}, Case{DATA_DICTIONARY_OBJECT_CLASS_ID, 142},
			 Case{DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID, 249}, Case{DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID, 338},
			 Case{DATA_DICTIONARY_OBJECT_REFERENCE_CLASS_ID, 469}})
	{
		_allocator.FailNextAllocations(1);
		const Result<ClassImpl*> built = BuildDefinedClass(*Definition(c.id));
		// Failing ends before the checks, so that whatever they allocate is not affected.
		_allocator.StopFailing();
		EXPECT_EQ(built._value, nullptr) << c.id;
		ASSERT_NE(built._error, nullptr) << c.id;
		EXPECT_NE(FindInterfaceBlock(*built._error, outOfMemoryErrorInterfaceDeclaration), nullptr) << c.id;
		EXPECT_EQ(FileOf(built._error), "datadictionaryobject_impl") << c.id;
		EXPECT_EQ(LineOf(built._error), c.line) << c.id;
	}
}

TEST_F(DictionaryObjectTest, EmptyClassRefusesWithTheSharedIllegalArgumentError)
{
	void* object = Make(DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID);
	ASSERT_NE(object, nullptr);
	const ErrorMarker set = Set(object, 1, 2);
	ASSERT_NE(set, nullptr);
	// The marker points to the error's address. Keeping that address lets the later calls be
	// compared for the very same instance.
	ErrorInterface* shared = *set;
	EXPECT_NE(FindInterfaceBlock(shared, illegalArgumentErrorInterfaceDeclaration), nullptr);
	EXPECT_EQ(*Erase(object, 1), shared) << "the default instance itself, not a copy";
	const Result<Data> got = Get(object, Int32Data(1));
	ASSERT_NE(got._error, nullptr);
	EXPECT_EQ(*got._error, shared);
	EXPECT_EQ(got._value.GetType(), nullptr);
	Reset(object);
	EXPECT_TRUE(IsEmpty(object));

	for (const Bool atEnd : {false, true})
	{
		DataDictionaryIterator iterator{};
		// Kind and key type start with values an empty iterator does not have. Their zeros
		// afterwards show that the method wrote them and did not simply return.
		iterator._kind = 7;
		iterator._keyType = GetDeclaredType(declaredInt32Type);
		CallObjectMethod<Methods::InitIteratorMethod>(object, dataDictionaryObjectInterfaceDeclaration, Methods::INIT_ITERATOR, &iterator, atEnd);
		EXPECT_EQ(iterator._kind, 0) << atEnd;
		EXPECT_EQ(iterator._keyType, nullptr) << atEnd;
	}
	const std::string text = Text(object);
	EXPECT_TRUE(std::regex_match(text, std::regex("tarvo\\.DataDictionaryObjectEmptyClass@0x[0-9A-F]{16}"))) << text;
	EXPECT_EQ(HashCode(object), 0u);
}

TEST_F(DictionaryObjectTest, StoringTakesTheValueOverAndReadsItBack)
{
	for (const char* id : {DATA_DICTIONARY_OBJECT_CLASS_ID, DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID})
	{
		SCOPED_TRACE(id);
		void* object = Make(id);
		ASSERT_NE(object, nullptr);
		EXPECT_TRUE(IsEmpty(object));
		// The error is kept to be compared with the one for a missing key once the object holds
		// entries.
		const Result<Data> missing = Get(object, Int32Data(5));
		EXPECT_NE(missing._error, nullptr) << "a new object has no entry";

		Data value = Int32Data(50);
		EXPECT_EQ(Set(object, Int32Data(5), static_cast<Data&&>(value)), nullptr);
		EXPECT_EQ(value.GetType(), nullptr) << "the caller's value was taken over";
		EXPECT_EQ(GetInt32(object, 5), 50);
		EXPECT_FALSE(IsEmpty(object));
		const Result<Data> absent = Get(object, Int32Data(6));
		ASSERT_NE(absent._error, nullptr);
		EXPECT_EQ(*absent._error, *missing._error) << "the shared not-found error";

		// A key of another type turns the fast record into a general one.
		EXPECT_EQ(Set(object, Int64Data(7), Int32Data(70)), nullptr);
		// The record was rebuilt for the Int64 key, and the earlier Int32 entry must have come
		// along under its old key.
		EXPECT_EQ(GetInt32(object, 5), 50);
		const Result<Data> wide = Get(object, Int64Data(7));
		EXPECT_EQ(wide._error, nullptr);

		EXPECT_EQ(Erase(object, 5), nullptr);
		EXPECT_EQ(Erase(object, 5), nullptr) << "a missing key is no error";
		// The helper answers -1 for a missing entry, so the tests avoid -1 as a stored value when
		// they use it.
		EXPECT_EQ(GetInt32(object, 5), -1);
		Reset(object);
		EXPECT_TRUE(IsEmpty(object));
	}
}

TEST_F(DictionaryObjectTest, ReleasingAnObjectFreesItsEntries)
{
	for (const char* id : {DATA_DICTIONARY_OBJECT_CLASS_ID, DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID, DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID})
	{
		SCOPED_TRACE(id);
		// The count is taken before the object exists and must be reached again exactly, so the
		// object is released here and not left to TearDown.
		const Int live = _allocator.GetLiveBlockCount();
		void* object = New(id);
		ASSERT_NE(object, nullptr);
		for (const Int32 key : {1, 2, 3})
			ASSERT_EQ(Set(object, key, key), nullptr);
		// The Int64 key mixes key types and, in the plain and locked classes, converts the fast
		// record. Anything left over from the conversion would show in the final count.
		ASSERT_EQ(Set(object, Int64Data(4), Int32Data(4)), nullptr);
		EXPECT_GT(_allocator.GetLiveBlockCount(), live + 1);
		ReleaseObjectRef(object);
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	}
}

TEST_F(DictionaryObjectTest, BoolOptionsReachTheObject)
{
	void* object = Make(DATA_DICTIONARY_OBJECT_CLASS_ID);
	ASSERT_NE(object, nullptr);
	// The address of this static serves as the id, and the number in it is not used.
	static const int entry = 0;
	const Bool flag = true;
	ASSERT_EQ(SetBoolOption(object, InternedId{&entry}, &flag), nullptr);
	EXPECT_FALSE(IsEmpty(object));
	EXPECT_NE(SetBoolOption(Make(DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID), InternedId{&entry}, &flag), nullptr);
}

TEST_F(DictionaryObjectTest, PlainTextIsTheObjectTextThenTheEntriesLockedTheEntriesAlone)
{
	void* plain = Make(DATA_DICTIONARY_OBJECT_CLASS_ID);
	void* locked = Make(DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID);
	ASSERT_NE(plain, nullptr);
	ASSERT_NE(locked, nullptr);
	// Taken while the object is empty, this is the prefix that must stay unchanged once entries
	// follow it. The locked class prints nothing at this point.
	const std::string objectText = Text(plain);
	EXPECT_TRUE(std::regex_match(objectText, std::regex("tarvo\\.DataDictionaryObjectClass@0x[0-9A-F]{16}"))) << objectText;
	EXPECT_EQ(Text(locked), "");

	for (void* object : {plain, locked})
	{
		ASSERT_EQ(Set(object, 1, 10), nullptr);
		ASSERT_EQ(Set(object, 2, 20), nullptr);
	}
	const auto* plainData = TryFindComponentData<PlainDictionaryObjectData>(plain, &plainDictionaryObjectComponent);
	const auto* lockedData = TryFindComponentData<LockedDictionaryObjectData>(locked, &lockedDictionaryObjectComponent);
	ASSERT_NE(plainData, nullptr);
	ASSERT_NE(lockedData, nullptr);
	const std::string entries = RecordText(plainData->_impl);
	ASSERT_FALSE(entries.empty());
	EXPECT_EQ(Text(plain), objectText + entries);
	EXPECT_EQ(Text(locked), RecordText(lockedData->_impl));
	// Both objects got the same keys in the same order, so their entry texts agree and only the
	// object prefix tells them apart.
	EXPECT_EQ(Text(locked), entries);
}

// What stands on one side of a comparison. NONE is no object at all and is used on the right side
// only.
enum class KIND
{
	PLAIN,
	LOCKED,
	SYNCED,
	REFERENCE,
	EMPTY_CLASS,
	NONE,
};

// NO_ENTRIES never held anything, while EMPTIED held entries and lost them. They are kept apart
// because an emptied record does not equal one that was never filled.
enum class STATE
{
	NO_ENTRIES,
	EMPTIED,
	ENTRIES,
};

const char* ClassIdOf(KIND kind)
{
	switch (kind)
	{
	case KIND::PLAIN:
		return DATA_DICTIONARY_OBJECT_CLASS_ID;
	case KIND::LOCKED:
		return DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID;
	case KIND::SYNCED:
		return DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID;
	case KIND::REFERENCE:
		return DATA_DICTIONARY_OBJECT_REFERENCE_CLASS_ID;
	case KIND::EMPTY_CLASS:
		return DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID;
	case KIND::NONE:
		break;
	}
	return nullptr;
}

// Equality is found by component: only the same class compares entries; an
// object without the component (or none) is equal to an empty dictionary,
// for a reference object only to a variable that never held entries.
Bool ExpectedEqual(KIND a, STATE stateA, KIND b, STATE stateB)
{
	// Must come before the test for the same class: objects of the empty class have no entries
	// whatever state was asked for, so comparing states would give false for equal objects.
	if (a == KIND::EMPTY_CLASS)
		return true;
	if (a == b)
		return stateA == stateB;
	// An emptied variable still refers to a record, which is enough to make it differ from an
	// empty dictionary here.
	if (a == KIND::REFERENCE)
		return stateA == STATE::NO_ENTRIES;
	// Only the left side counts, so the result depends on the order. An emptied plain object
	// equals a locked one with entries, but the locked one with entries does not equal the emptied
	// plain one.
	return stateA != STATE::ENTRIES;
}

TEST_F(DictionaryObjectTest, EqualityMatrix)
{
	const KIND kinds[] = {KIND::PLAIN, KIND::LOCKED, KIND::SYNCED, KIND::REFERENCE, KIND::EMPTY_CLASS, KIND::NONE};
	const STATE states[] = {STATE::NO_ENTRIES, STATE::EMPTIED, STATE::ENTRIES};
	// Entries are added in different orders on the two sides; the
	// synchronised class, which erases nothing, is emptied by Reset.
	const auto prepare = [this](KIND kind, STATE state, Bool reversed) -> void* {
		if (kind == KIND::NONE)
			return nullptr;
		void* object = Make(ClassIdOf(kind));
		if (kind == KIND::REFERENCE)
		{
			// The object gets the address of its variable. A deque keeps earlier elements in place
			// as it grows, where a vector could move them away from under the objects.
			EXPECT_EQ(Init(object, &_variables.emplace_back(nullptr)), nullptr);
		}
		if (kind == KIND::EMPTY_CLASS || state == STATE::NO_ENTRIES)
			return object;
		for (const Int32 key : reversed ? std::vector<Int32>{3, 2, 1} : std::vector<Int32>{1, 2, 3})
			EXPECT_EQ(Set(object, key, key * 10), nullptr);
		if (state == STATE::EMPTIED && kind == KIND::SYNCED)
			Reset(object);
		else if (state == STATE::EMPTIED)
		{
			// Erasing key by key removes the entries but leaves the record in the mode they gave
			// it, which is what makes this state differ from NO_ENTRIES.
			for (const Int32 key : {1, 2, 3})
				EXPECT_EQ(Erase(object, key), nullptr);
		}
		return object;
	};
	for (const KIND a : kinds)
	{
		// The comparison is called on the left object, so there has to be one.
		if (a == KIND::NONE)
			continue;
		for (const STATE stateA : states)
			for (const KIND b : kinds)
				for (const STATE stateB : states)
				{
					if (b == KIND::NONE && stateB != STATE::NO_ENTRIES)
						continue;
					// Fresh objects for each pair keep one comparison from affecting the next.
					// Five kinds in three states on the left meet sixteen cases on the right,
					// which makes 240 pairs, all held until TearDown.
					void* left = prepare(a, stateA, false);
					void* right = prepare(b, stateB, true);
					EXPECT_EQ(IsEqual(left, right), ExpectedEqual(a, stateA, b, stateB))
						<< int(a) << "/" << int(stateA) << " against " << int(b) << "/" << int(stateB);
				}
	}
}

TEST_F(DictionaryObjectTest, EqualObjectsHashAlike)
{
	for (const char* id : {DATA_DICTIONARY_OBJECT_CLASS_ID, DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID})
	{
		SCOPED_TRACE(id);
		void* a = Make(id);
		void* b = Make(id);
		for (const Int32 key : {1, 2, 3})
			ASSERT_EQ(Set(a, key, key), nullptr);
		for (const Int32 key : {3, 2, 1})
			ASSERT_EQ(Set(b, key, key), nullptr);
		ASSERT_TRUE(IsEqual(a, b));
		// The keys went in as 1, 2, 3 and as 3, 2, 1, so the hash must not depend on the order of
		// insertion, or equal objects would hash apart.
		EXPECT_EQ(HashCode(a), HashCode(b));
		ASSERT_EQ(Set(b, 4, 4), nullptr);
		EXPECT_NE(HashCode(a), HashCode(b));
	}
}

TEST_F(DictionaryObjectTest, CopiesCarryTheEntries)
{
	for (const char* id : {DATA_DICTIONARY_OBJECT_CLASS_ID, DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID})
	{
		SCOPED_TRACE(id);
		void* source = Make(id);
		ASSERT_EQ(Set(source, 1, 10), nullptr);
		ASSERT_EQ(Set(source, 2, 20), nullptr);
		const CreatedObject copy = CloneObject(source);
		ASSERT_EQ(copy._error, nullptr);
		ASSERT_NE(copy._object, nullptr);
		// This adds the reference that TearDown gives back for the entry in the list.
		AddReference(copy._object);
		_objects.push_back(copy._object);
		EXPECT_EQ(GetInt32(copy._object, 2), 20);
		EXPECT_TRUE(IsEqual(copy._object, source));
		EXPECT_EQ(HashCode(copy._object), HashCode(source));
		ASSERT_EQ(Set(copy._object, 3, 30), nullptr);
		// Key 3 was written to the copy alone; seeing it in the source would mean that both share
		// one record.
		EXPECT_EQ(GetInt32(source, 3), -1) << "the copy has its own record";
	}
}

TEST_F(DictionaryObjectTest, CopyThatRunsOutOfMemoryLeavesTheDestinationEmpty)
{
	for (const ComponentDefinition* component : {&plainDictionaryObjectComponent, &lockedDictionaryObjectComponent, &syncedDictionaryObjectComponent})
	{
		const char* id = component->GetId().GetCString();
		SCOPED_TRACE(id);
		void* source = Make(id);
		void* destination = Make(id);
		for (const Int32 key : {1, 2, 3})
			ASSERT_EQ(Set(source, key, key), nullptr);
		// Key 9 is in the destination beforehand, to show that a failed copy does not leave the
		// old contents in place.
		ASSERT_EQ(Set(destination, 9, 9), nullptr);
		const ComponentInfo* info = TryFindInterfaceEntry(GetMTable(source), component);
		ASSERT_NE(info, nullptr);
		// The copy callback is stored without its type and is called directly, so the destination
		// can be an object that already holds entries. It needs the component's offset to find the
		// data in both objects.
		const auto copy = reinterpret_cast<ComponentCopyStep>(component->_callbacks[COMPONENTCALLBACK::COPY]);
		_allocator.FailNextAllocations(1);
		const ErrorMarker error = copy(destination, source, info->_offset);
		_allocator.StopFailing();
		ASSERT_NE(error, nullptr);
		EXPECT_NE(FindInterfaceBlock(*error, outOfMemoryErrorInterfaceDeclaration), nullptr);
		EXPECT_EQ(FileOf(error), "hashmap");
		EXPECT_EQ(LineOf(error), 1463);
		// The destination is cleared before the first entry is copied. The failure thus costs it
		// key 9, while the source keeps its entries.
		EXPECT_TRUE(IsEmpty(destination));
		EXPECT_EQ(GetInt32(destination, 9), -1);
		EXPECT_EQ(GetInt32(source, 3), 3);
	}
}

TEST_F(DictionaryObjectTest, LockedCopyOntoItselfTakesTheLockOnceAndChangesNothing)
{
	void* object = Make(DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID);
	ASSERT_EQ(Set(object, 1, 10), nullptr);
	const ComponentInfo* info = TryFindInterfaceEntry(GetMTable(object), &lockedDictionaryObjectComponent);
	ASSERT_NE(info, nullptr);
	const auto copy = reinterpret_cast<ComponentCopyStep>(lockedDictionaryObjectComponent._callbacks[COMPONENTCALLBACK::COPY]);
	// Source and destination have one and the same lock here. Taking it once for each side would
	// leave the thread waiting for itself, and this test would hang rather than fail.
	EXPECT_EQ(copy(object, object, info->_offset), nullptr);
	EXPECT_EQ(GetInt32(object, 1), 10);
	EXPECT_FALSE(TryFindComponentData<LockedDictionaryObjectData>(object, &lockedDictionaryObjectComponent)->_lock.IsLocked());
}

TEST_F(DictionaryObjectTest, DestroyingALockedObjectWithItsLockSetReportsOnceAndFreesIt)
{
	// Created without Make, because the object is released inside the test and a second release in
	// TearDown would be one too many.
	void* object = New(DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID);
	ASSERT_NE(object, nullptr);
	ASSERT_EQ(Set(object, 1, 10), nullptr);
	const Int live = _allocator.GetLiveBlockCount();
	auto* data = TryFindComponentData<LockedDictionaryObjectData>(object, &lockedDictionaryObjectComponent);
	// The lock is taken and not given back, so the release below finds it set.
	ASSERT_TRUE(data->_lock.TryLock());
	const std::string output = CaptureText([object] { ReleaseObjectRef(object); });
	// The source name and number in the brackets are matched by pattern, so the check does not
	// depend on where the report is raised.
	const std::regex report("Assertion failed: The Spinlock is still set while being destructed\\. \\[[\\w.]+\\(\\d+\\)\\]");
	const auto found = std::sregex_iterator(output.begin(), output.end(), report);
	// All matches are counted, since a search for the first alone would miss a second report.
	EXPECT_EQ(std::distance(found, std::sregex_iterator()), 1) << output;
	EXPECT_LT(_allocator.GetLiveBlockCount(), live) << "the object and its tables are freed";
}

TEST_F(DictionaryObjectTest, PlainAndLockedDescribeTheirRecordOthersNothing)
{
	struct Case
	{
		const ComponentDefinition* component;
		Int position;
	};
	// The position is the offset of the record within the component's data, 8 in the plain class
	// and 16 in the locked one. A change to either layout has to be followed here.
	for (const Case& c : {Case{&plainDictionaryObjectComponent, 8}, Case{&lockedDictionaryObjectComponent, 16}})
	{
		const auto describe = reinterpret_cast<ErrorMarker (*)(void*)>(c.component->_callbacks[DESCRIBE_CALLBACK]);
		ASSERT_NE(describe, nullptr);
		testing::RecordingSerializer serializer;
		// The recorded elements are shared by all serializers of this type, so they are cleared
		// before each class; otherwise the second pass would count two.
		testing::RecordingSerializer::Restart();
		EXPECT_EQ(describe(serializer._object.Get()), nullptr);
		ASSERT_EQ(testing::RecordingSerializer::elements.size(), 1u);
		const testing::RecordingSerializer::Element& element = testing::RecordingSerializer::elements[0];
		EXPECT_EQ(element._name, "_impl");
		EXPECT_EQ(element._type, GetDataDictionaryRecordType());
		EXPECT_EQ(element._offset, c.position);
		EXPECT_EQ(element._access, nullptr);
		EXPECT_EQ(element._flags, 0u);
	}
	// These classes have no callback at all, so code that describes members has to test for null
	// before calling it.
	for (const ComponentDefinition* component : {&emptyDictionaryObjectComponent, &syncedDictionaryObjectComponent, &referenceDictionaryObjectComponent})
		EXPECT_EQ(component->_callbacks[DESCRIBE_CALLBACK], nullptr) << component->GetId().GetCString();
}

} // namespace
} // namespace tarvo::dictionaryobjecttest
