// The synchronised dictionary object on the started object model: storing,
// the conversion to a general map, the refused erase and hash, the text and
// iterators in bucket order, copies and every allocation that can fail.
#include <algorithm>
#include <utility>
#include <regex>
#include <string>
#include <vector>

#include "dictionaries/dictionaryobjectfixture.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "tarvo/hashmap.h"

namespace tarvo::dictionaryobjecttest
{
namespace
{

// Runs the synchronised dictionary object through its interface and then looks into its record to
// check mode, entry count and bucket count. Each test gets a new object from SetUp, and some make
// further ones that they release themselves. Expected orders come from BucketOrder, which repeats
// the table's bucket choice. Two tests step into allocation: one slips a second store in at the
// moment an entry is allocated, the other refuses one allocation after another. Both put the
// allocator back to normal before they check results.
class SyncedDictionaryObjectTest : public DictionaryObjectFixture
{
protected:
	void SetUp() override
	{
		// The base goes first, since New needs the started object model.
		DictionaryObjectFixture::SetUp();
		_object = New(DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID);
		ASSERT_NE(_object, nullptr);
	}

	void TearDown() override
	{
		// TearDown also runs when the assertion in SetUp failed, so the object may be null. It is
		// released before the base takes the object model down.
		if (_object)
			ReleaseObjectRef(_object);
		DictionaryObjectFixture::TearDown();
	}

	static const SyncedDictionaryRecord& RecordOf(void* object)
	{
		// The lookup result is used unchecked, so the object must be of the synced class.
		return TryFindComponentData<SyncedDictionaryObjectData>(object, &syncedDictionaryObjectComponent)->_impl;
	}

	const SyncedDictionaryRecord& Record() const { return RecordOf(_object); }

	// The keys of a fast Int32 dictionary in bucket order, newest first in a bucket.
	static std::vector<Int32> BucketOrder(const std::vector<Int32>& inserted)
	{
		// Reversing puts the newest key first, and the stable sort keeps that order among keys of
		// one bucket. If 1 and then 2 were inserted and share a bucket, the result has 2 before 1.
		std::vector<Int32> order(inserted.rbegin(), inserted.rend());
		// The mask 31 fits a table of 32 buckets, the count the tests find even with 41 entries. A
		// table that grew would need another mask. Going through UInt32 keeps a negative key from
		// being sign extended before the hash.
		std::stable_sort(order.begin(), order.end(),
			[](Int32 a, Int32 b) { return (MixHashBits(UInt(UInt32(a))) & 31) < (MixHashBits(UInt(UInt32(b))) & 31); });
		return order;
	}

	void* _object = nullptr;
};

TEST_F(SyncedDictionaryObjectTest, StoresReadsAndReplacesValues)
{
	EXPECT_TRUE(IsEmpty(_object));
	Data value = Int32Data(10);
	ASSERT_EQ(Set(_object, Int32Data(1), static_cast<Data&&>(value)), nullptr);
	EXPECT_EQ(value.GetType(), nullptr) << "the caller's value was taken over";
	ASSERT_EQ(Set(_object, 2, 20), nullptr);
	// Stores key 1 a second time, so three stores leave two entries.
	ASSERT_EQ(Set(_object, 1, 11), nullptr);
	EXPECT_EQ(GetInt32(_object, 1), 11);
	EXPECT_EQ(GetInt32(_object, 2), 20);
	EXPECT_FALSE(IsEmpty(_object));
	EXPECT_EQ(Record()._mode, DICTIONARYMODE::FAST);
	EXPECT_EQ(Record()._map.GetCount(), 2) << "a replaced value keeps its entry";
	EXPECT_EQ(Record()._map.GetBucketCount(), 32);

	const Result<Data> missing = Get(_object, Int32Data(3));
	ASSERT_NE(missing._error, nullptr);
	const Result<Data> alsoMissing = Get(_object, Int32Data(4));
	ASSERT_NE(alsoMissing._error, nullptr);
	EXPECT_EQ(*missing._error, *alsoMissing._error) << "the shared not-found error";
	// Reading with another key type is an error of its own, not the shared not-found one, while
	// storing with such a key converts the dictionary.
	const Result<Data> otherType = Get(_object, Int64Data(1));
	EXPECT_TRUE(IsErrorOf(otherType._error, illegalArgumentErrorInterfaceDeclaration)) << "a fast dictionary asked with another key type";

	Reset(_object);
	EXPECT_TRUE(IsEmpty(_object));
	EXPECT_EQ(Record()._mode, DICTIONARYMODE::FAST) << "Reset keeps the mode";
	// Reset drops the bucket table too, so the next store has to make a new one.
	EXPECT_EQ(Record()._map.GetBucketCount(), 0);
	ASSERT_EQ(Set(_object, 5, 50), nullptr);
	EXPECT_EQ(GetInt32(_object, 5), 50);
	EXPECT_EQ(GetInt32(_object, 1), -1);
}

// Stores the key once more from inside the allocation of the next entry,
// between the caller's search and its publication: as a thread that wins
// the race for the same key would.
struct EqualKeyFirst
{
	// The state is static because the allocator slot holds a plain function pointer, which can't
	// carry any.
	static inline void* object = nullptr;
	static inline const Data* key = nullptr;
	static inline void* (*forward)(Int, const SourceLocation*) = nullptr;

	static void* Alloc(Int size, const SourceLocation* location)
	{
		// Reacts only to the allocation of an entry and only while armed; other requests go
		// straight on.
		if (location == &INSERT_ONLY_NODE_LOCATION && object)
		{
			// The exchange disarms the hook before the nested store starts. That store allocates
			// an entry as well and would otherwise come back here without end.
			EXPECT_EQ(DictionaryObjectFixture::Set(std::exchange(object, nullptr), *key, DictionaryObjectFixture::Int32Data(1)), nullptr);
		}
		// The outer entry is allocated only now, when the nested store has already published the
		// same key.
		return forward(size, location);
	}
};

TEST_F(SyncedDictionaryObjectTest, AnEqualKeyPublishedFirstKeepsOneEntryWithTheLaterValue)
{
	struct Case
	{
		const char* name;
		Bool general;
		Data key;
	};
	const Case cases[] = {{"fast", false, Int32Data(7)}, {"general", true, Int64Data(7)}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		void* object = New(DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID);
		ASSERT_NE(object, nullptr);
		// This first store makes the bucket table in advance, so the measured store adds just one
		// lasting block.
		ASSERT_EQ(Set(object, 1, 10), nullptr);
		if (c.general)
		{
			// Converts the dictionary before the hook is in place, so the blocks of the conversion
			// stay out of the count.
			ASSERT_EQ(Set(object, Int64Data(2), Int32Data(20)), nullptr);
		}
		const Int before = RecordOf(object)._map.GetCount();

		EqualKeyFirst::object = object;
		EqualKeyFirst::key = &c.key;
		EqualKeyFirst::forward = std::exchange(systemMethodTable.Alloc, &EqualKeyFirst::Alloc);
		const Int live = _allocator.GetLiveBlockCount();
		const ErrorMarker error = Set(object, c.key, Int32Data(2));
		// Restored before the checks, so that nothing after the raced store runs through the hook.
		systemMethodTable.Alloc = EqualKeyFirst::forward;
		EXPECT_EQ(EqualKeyFirst::object, nullptr) << "the other store ran";
		EXPECT_EQ(error, nullptr);

		// Two entries were allocated for the key, one by each store, but count and live blocks
		// grow by one.
		EXPECT_EQ(RecordOf(object)._map.GetCount(), before + 1) << "one entry for the key";
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live + 1) << "the late entry is freed";
		const Result<Data> got = Get(object, c.key);
		ASSERT_EQ(got._error, nullptr);
		const DataType* int32Type = GetDeclaredType(declaredInt32Type);
		ASSERT_EQ(got._value.GetType(), int32Type);
		// The nested store wrote 1 and the outer one 2, so 2 shows that the store finishing last
		// replaced the value in the entry it found.
		EXPECT_EQ(*static_cast<const Int32*>(got._value.GetTypedPtr(int32Type)), 2);
		ReleaseObjectRef(object);
	}
}

TEST_F(SyncedDictionaryObjectTest, AKeyOfAnotherTypeMakesTheDictionaryGeneral)
{
	// With 40 keys in 32 buckets some must share a bucket, so the conversion has to carry over
	// whole chains, not just their first entries.
	for (Int32 key = 0; key < 40; ++key)
		ASSERT_EQ(Set(_object, key, key * 2), nullptr);
	ASSERT_EQ(Set(_object, Int64Data(1000), Int32Data(7)), nullptr);
	EXPECT_EQ(Record()._mode, DICTIONARYMODE::GENERAL);
	EXPECT_EQ(Record()._keyType, nullptr);
	EXPECT_EQ(Record()._map.GetBucketCount(), 32);
	EXPECT_EQ(Record()._map.GetCount(), 41);
	for (Int32 key = 0; key < 40; ++key)
		ASSERT_EQ(GetInt32(_object, key), key * 2) << key;
	const Result<Data> wide = Get(_object, Int64Data(1000));
	EXPECT_EQ(wide._error, nullptr);
	// The general mode must also report a missing key, here the first number after the stored 0 to
	// 39.
	EXPECT_EQ(GetInt32(_object, 41), -1);
}

TEST_F(SyncedDictionaryObjectTest, EraseIsRefusedAndTheKeyStays)
{
	ASSERT_EQ(Set(_object, 1, 10), nullptr);
	const ErrorMarker first = Erase(_object, 1);
	ASSERT_TRUE(IsErrorOf(first, unsupportedOperationErrorInterfaceDeclaration));
	EXPECT_EQ(FileOf(first), "datadictionaryobject_impl");
	// File and line are part of the expected result: the error has to carry exactly this location.
	EXPECT_EQ(LineOf(first), 292);
	EXPECT_EQ((*first)->GetMessage(), nullptr);
	ErrorInterface* const firstError = *first;
	// Holding the first error keeps its address from being reused, without which comparing the two
	// addresses would prove nothing.
	AddReference(firstError);
	const ErrorMarker second = Erase(_object, 2);
	ASSERT_TRUE(IsErrorOf(second, unsupportedOperationErrorInterfaceDeclaration));
	EXPECT_NE(*second, firstError) << "each refusal is a private error";
	ReleaseObjectRef(firstError);
	EXPECT_EQ(GetInt32(_object, 1), 10);
}

TEST_F(SyncedDictionaryObjectTest, HashCodeStopsEveryTimeAndHashesTheAddressAlone)
{
	const UInt expected = MixHashBits(reinterpret_cast<UInt>(_object));
	const std::regex stop("Stop: Not implemented for synced HashMap\\. \\[\\w+\\(308\\)\\]");
	// The entries add up over the rounds, and keys stored before are only replaced. The hash must
	// stay the same with 0, 1 and 5 entries.
	for (const Int32 entries : {0, 1, 5})
	{
		for (Int32 key = 0; key < entries; ++key)
			ASSERT_EQ(Set(_object, key, key), nullptr);
		UInt hash = 0;
		const std::string output = CaptureText([&] { hash = HashCode(_object); });
		EXPECT_EQ(hash, expected) << entries;
		const auto found = std::sregex_iterator(output.begin(), output.end(), stop);
		// Exactly one stop message per call, so a later call must report again.
		EXPECT_EQ(std::distance(found, std::sregex_iterator()), 1) << output;
	}
}

TEST_F(SyncedDictionaryObjectTest, TextListsTheEntriesInBucketOrderWithoutObjectText)
{
	EXPECT_EQ(Text(_object), "") << "mode 0 gives the null String";
	std::vector<Int32> keys;
	for (Int32 key = 0; key < 70; key += 3)
	{
		ASSERT_EQ(Set(_object, key, key + 1), nullptr);
		keys.push_back(key);
	}
	std::string expected;
	for (const Int32 key : BucketOrder(keys))
	{
		// Each entry is formatted alone in an ordinary record, and the pieces are joined with line
		// breaks in bucket order. The record is destroyed by hand in every round.
		DataDictionaryRecord single;
		ASSERT_EQ(SetDictionaryData(&single, Int32Data(key), Int32Data(key + 1)), nullptr);
		expected += (expected.empty() ? "" : "\n") + RecordText(single);
		DestroyRecord(&single);
	}
	EXPECT_EQ(Text(_object), expected);
}

TEST_F(SyncedDictionaryObjectTest, IteratorsVisitEachEntryOnceInBucketOrder)
{
	const auto walk = [this](Int32 kind, const DataType* keyType) {
		std::vector<Int32> values;
		DataDictionaryIterator iterator;
		// The last argument picks the start (false) or the end (true); atEnd below uses true and
		// expects no value.
		CallObjectMethod<Methods::InitIteratorMethod>(_object, dataDictionaryObjectInterfaceDeclaration, Methods::INIT_ITERATOR, &iterator, false);
		EXPECT_EQ(iterator._kind, kind);
		EXPECT_EQ(iterator._keyType, keyType);
		// Starts below any bucket index. Positions may repeat, as entries of one bucket share
		// theirs, but must not go back.
		Int position = -1;
		const DataType* int32 = GetDeclaredType(declaredInt32Type);
		for (; dataDictionaryIteratorInterfaceTable.HasValue(&iterator); dataDictionaryIteratorInterfaceTable.MoveToNext(&iterator))
		{
			EXPECT_GE(iterator._position, position) << "buckets in index order";
			position = iterator._position;
			const Data* key = nullptr;
			Data* value = nullptr;
			dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&iterator, &key, &value);
			const Int32 stored = *static_cast<const Int32*>(value->GetTypedPtr(int32));
			// The Int64 key added later is skipped here, because its value can't be read as an
			// Int32; its entry still counts through the stored value.
			if (key->GetType() == int32)
			{
				EXPECT_EQ(*static_cast<const Int32*>(key->GetTypedPtr(int32)) * 2, stored);
			}
			values.push_back(stored);
		}
		dataDictionaryIteratorInterfaceTable.Destruct(&iterator);
		return values;
	};
	const auto atEnd = [this] {
		DataDictionaryIterator iterator;
		CallObjectMethod<Methods::InitIteratorMethod>(_object, dataDictionaryObjectInterfaceDeclaration, Methods::INIT_ITERATOR, &iterator, true);
		const Bool hasValue = dataDictionaryIteratorInterfaceTable.HasValue(&iterator);
		dataDictionaryIteratorInterfaceTable.Destruct(&iterator);
		return hasValue;
	};

	EXPECT_TRUE(walk(0, nullptr).empty());
	std::vector<Int32> keys;
	for (Int32 key = 0; key < 100; ++key)
	{
		ASSERT_EQ(Set(_object, key, key * 2), nullptr);
		keys.push_back(key);
	}
	std::vector<Int32> expected;
	for (const Int32 key : BucketOrder(keys))
		expected.push_back(key * 2);
	// A fast dictionary gives kind 4 with its key type, an empty one kind 0 and a general one kind
	// 3, the last two without a key type.
	EXPECT_EQ(walk(4, GetDeclaredType(declaredInt32Type)), expected);
	EXPECT_FALSE(atEnd());

	ASSERT_EQ(Set(_object, Int64Data(500), Int32Data(1000)), nullptr);
	// Only the set of values is compared after the conversion, not their order, so both sides are
	// sorted. That makes 101 values: 0 to 198 in steps of two, and 1000.
	std::vector<Int32> general = walk(3, nullptr);
	std::sort(general.begin(), general.end());
	expected.push_back(1000);
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(general, expected) << "each entry once after the conversion";
	EXPECT_FALSE(atEnd());
}

TEST_F(SyncedDictionaryObjectTest, CopiesCarryTheEntriesAndCompareEqual)
{
	for (const Int32 key : {1, 2, 3})
		ASSERT_EQ(Set(_object, key, key * 10), nullptr);
	const CreatedObject copy = CloneObject(_object);
	ASSERT_EQ(copy._error, nullptr);
	ASSERT_NE(copy._object, nullptr);
	// The test takes its own reference on the copy and gives it back further down.
	AddReference(copy._object);
	EXPECT_EQ(GetInt32(copy._object, 3), 30);
	EXPECT_TRUE(IsEqual(copy._object, _object));
	EXPECT_TRUE(IsEqual(_object, copy._object));
	ASSERT_EQ(Set(copy._object, 4, 40), nullptr);
	EXPECT_EQ(GetInt32(_object, 4), -1) << "the copy has its own entries";
	EXPECT_FALSE(IsEqual(copy._object, _object));
	// Both objects now hold the keys 1 to 4, so only the values 40 and 41 can make them unequal.
	ASSERT_EQ(Set(_object, 4, 41), nullptr);
	EXPECT_FALSE(IsEqual(copy._object, _object)) << "a value differs";
	ReleaseObjectRef(copy._object);

	const ComponentInfo* info = TryFindInterfaceEntry(GetMTable(_object), &syncedDictionaryObjectComponent);
	ASSERT_NE(info, nullptr);
	// The copy callback is called directly with one object as both source and target, together
	// with the component's offset in it.
	const auto copyStep = reinterpret_cast<ComponentCopyStep>(syncedDictionaryObjectComponent._callbacks[COMPONENTCALLBACK::COPY]);
	EXPECT_EQ(copyStep(_object, _object, info->_offset), nullptr);
	EXPECT_EQ(GetInt32(_object, 2), 20) << "copying onto itself changes nothing";
	EXPECT_EQ(syncedDictionaryObjectComponent._callbacks[DESCRIBE_CALLBACK], nullptr) << "nothing of it is serialized";
}

// Each allocation of a step refused in turn, until the step succeeds: the
// error is out of memory where the refused allocation stands, and the
// dictionary keeps what it held.
TEST_F(SyncedDictionaryObjectTest, EveryRefusedAllocationIsOutOfMemoryAtItsLocation)
{
	struct Case
	{
		const char* name;
		Int32 entriesBefore;
		// Where the refusal of each allocation in turn stands.
		std::vector<std::pair<std::string, Int>> locations;
	};
	// The conversion makes its table and three entries before the new key's entry.
	const Case cases[] = {
		{"first entry", 0, {{"hashmap", 930}, {"hashmap", 950}}},
		{"conversion", 3, {{"resultbase", 1002}, {"resultbase", 1002}, {"resultbase", 1002}, {"resultbase", 1002}, {"hashmap", 950}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// One round for each listed allocation and a last one with nothing refused. The conversion
		// case has five locations and so runs six rounds, each on a new object.
		for (Int successes = 0; successes <= Int(c.locations.size()); ++successes)
		{
			void* object = New(DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID);
			ASSERT_NE(object, nullptr);
			for (Int32 key = 0; key < c.entriesBefore; ++key)
				ASSERT_EQ(Set(object, key, key), nullptr);
			// With entries present, the Int64 key forces the conversion; on an empty dictionary an
			// Int32 key only adds the first entry.
			const Data newKey = c.entriesBefore ? Int64Data(99) : Int32Data(99);
			// Lets that many allocations pass and refuses the next. In the conversion case, 4 lets
			// the table and the three copied entries through and refuses the new key's entry.
			_allocator.FailOneAllocationAfter(successes);
			const ErrorMarker error = Set(object, newKey, Int32Data(99));
			_allocator.StopFailing();
			if (successes == Int(c.locations.size()))
				EXPECT_EQ(error, nullptr) << "no refusal left";
			else
			{
				EXPECT_TRUE(IsErrorOf(error, outOfMemoryErrorInterfaceDeclaration)) << successes;
				EXPECT_EQ(FileOf(error), c.locations[size_t(successes)].first) << successes;
				EXPECT_EQ(LineOf(error), c.locations[size_t(successes)].second) << successes;
				EXPECT_NE(Get(object, newKey)._error, nullptr) << successes;
				if (c.locations[size_t(successes)].second == 1002)
				{
					EXPECT_EQ(RecordOf(object)._mode, DICTIONARYMODE::FAST) << "a failed conversion changes nothing";
				}
			}
			// The old entries must be readable after every round, whether the store failed or
			// succeeded.
			for (Int32 key = 0; key < c.entriesBefore; ++key)
				EXPECT_EQ(GetInt32(object, key), key) << successes;
			ReleaseObjectRef(object);
		}
	}
}

} // namespace
} // namespace tarvo::dictionaryobjecttest
