// Iterators through "tarvo.DataDictionaryIteratorInterface#1": kinds, the
// end, fast keys handed out as values of their type, copies, a lost position.
#include <algorithm>
#include <string>
#include <vector>

#include "dictionaries/dictionaryfixture.h"
#include "implementation/dictionaries/synceddictionaryrecord.h"
#include "tarvo/id.h"

namespace tarvo::testing
{
namespace
{

using DataDictionaryIteratorTest = DictionaryFixture;

// Drives the record and iterator function tables by hand, as a caller outside the test would, and
// checks what an iterator yields at each stage of its life. ScopedIterator pairs InitIterator with
// Destruct; between the two, the tests loop over HasValue, GetKeyAndValue and MoveToNext. They
// also look into the iterator's fields: the kind follows from the record walked, the key is filled
// when an entry is read, and the position may be lost and found again. An iterator refers to a
// dictionary it does not keep in these tests, so each is declared after its dictionary and
// destroyed before it.
struct ScopedIterator
{
	explicit ScopedIterator(const DataDictionaryRecord* dictionary, Bool atEnd = false)
	{
		dataDictionaryInterfaceTable.InitIterator(dictionary, &_iterator, atEnd);
	}
	// Runs even when a failed ASSERT leaves the test early, so an iterator that has built a key is
	// still destructed.
	~ScopedIterator() { dataDictionaryIteratorInterfaceTable.Destruct(&_iterator); }

	DataDictionaryIterator _iterator;
};

TEST_F(DataDictionaryIteratorTest, AnEmptyRecordHasNothingToWalk)
{
	DataDictionaryReference dictionary = NewDictionary();
	ScopedIterator walk(dictionary.Get());
	// Kind 0 belongs to a record that never took an entry. It is also the state that compares
	// equal to no iterator at all.
	EXPECT_EQ(walk._iterator._kind, 0);
	EXPECT_FALSE(dataDictionaryIteratorInterfaceTable.HasValue(&walk._iterator));
	EXPECT_TRUE(dataDictionaryIteratorInterfaceTable.IsEqual(&walk._iterator, nullptr));
	const Data* key = nullptr;
	Data* value = nullptr;
	dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&walk._iterator, &key, &value);
	// Both pointers are set even without an entry, so a caller may look at the key before asking
	// HasValue. The check is fatal because the key is dereferenced below.
	ASSERT_NE(key, nullptr);
	EXPECT_EQ(static_cast<const void*>(key), static_cast<const void*>(value)) << "both at the shared empty value";
	EXPECT_TRUE(key->IsEmpty());
	dataDictionaryIteratorInterfaceTable.MoveToNext(&walk._iterator);
	EXPECT_FALSE(dataDictionaryIteratorInterfaceTable.HasValue(&walk._iterator));
}

TEST_F(DataDictionaryIteratorTest, AnEmptiedDictionaryKeepsItsKindWithoutAValue)
{
	for (const Bool fast : {true, false})
	{
		DataDictionaryReference dictionary = NewDictionary();
		// An Int32 key puts the new record in fast mode (kind 2), while an Id key makes it general
		// (kind 1).
		const Data key = fast ? Int32Value(1) : Value("tarvo.Id", Id("one"));
		Put(dictionary.Get(), key, Int32Value(1));
		EXPECT_EQ(dataDictionaryInterfaceTable.EraseData(dictionary.Get(), Pointer(key)), nullptr);
		ScopedIterator walk(dictionary.Get());
		EXPECT_EQ(walk._iterator._kind, fast ? 2 : 1);
		EXPECT_FALSE(dataDictionaryIteratorInterfaceTable.HasValue(&walk._iterator));
		// Erasing the last entry leaves the record's mode alone, so this iterator has a kind but
		// no value. That sets it apart from kind 0, which equals null.
		EXPECT_FALSE(dataDictionaryIteratorInterfaceTable.IsEqual(&walk._iterator, nullptr));
	}
}

TEST_F(DataDictionaryIteratorTest, FastKeysComeBackAsValuesOfTheirType)
{
	DataDictionaryReference dictionary = NewDictionary();
	// The key 200 lies above 127 and would come back changed if its byte were widened with a sign.
	// The doubled value is computed as an int, so 200 gives 400 and does not wrap.
	for (UChar k : {UChar(200), UChar(7), UChar(63)})
		Put(dictionary.Get(), Value("tarvo.UChar", k), Int32Value(k * 2));
	ScopedIterator walk(dictionary.Get());
	ScopedIterator end(dictionary.Get(), true);
	Int seen = 0;
	while (dataDictionaryIteratorInterfaceTable.HasValue(&walk._iterator))
	{
		EXPECT_FALSE(dataDictionaryIteratorInterfaceTable.IsEqual(&walk._iterator, &end._iterator));
		const Data* key = nullptr;
		Data* value = nullptr;
		dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&walk._iterator, &key, &value);
		// The fast map holds bare words, so the key handed out is a value built inside the
		// iterator. The number is read from it at once, before the iterator moves on.
		EXPECT_EQ(key, &walk._iterator._key) << "the iterator's own key";
		ASSERT_EQ(key->GetType(), Type("tarvo.UChar"));
		const UChar k = *static_cast<const UChar*>(DataValue(*key));
		EXPECT_EQ(*static_cast<const Int32*>(DataValue(*value)), k * 2);
		// Replacing a value keeps the iterator valid.
		Put(dictionary.Get(), *key, Int32Value(-k));
		dataDictionaryIteratorInterfaceTable.MoveToNext(&walk._iterator);
		++seen;
	}
	EXPECT_EQ(seen, 3);
	EXPECT_TRUE(dataDictionaryIteratorInterfaceTable.IsEqual(&walk._iterator, &end._iterator)) << "at the end";
	// At the end nothing moves and both pointers go to the empty value.
	dataDictionaryIteratorInterfaceTable.MoveToNext(&walk._iterator);
	const Data* key = nullptr;
	Data* value = nullptr;
	dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&walk._iterator, &key, &value);
	EXPECT_TRUE(key->IsEmpty());
	EXPECT_TRUE(value->IsEmpty());
	// Key 7 started with 14 and was overwritten with -7 in the middle of the walk. Together with
	// the count of three this shows that the write replaced the entry and added none.
	EXPECT_EQ(Read<Int32>(dictionary.Get(), Value("tarvo.UChar", UChar(7)), "tarvo.Int32"), -7);
}

TEST_F(DataDictionaryIteratorTest, ACopyStandsOnTheSameEntryWithoutAKey)
{
	DataDictionaryReference dictionary = NewDictionary();
	PutInt32(dictionary.Get(), 1, 10);
	PutInt32(dictionary.Get(), 2, 20);
	ScopedIterator walk(dictionary.Get());
	const Data* key = nullptr;
	Data* value = nullptr;
	dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&walk._iterator, &key, &value);
	// Reading the entry has built the key in the original, so an empty key in the copy below shows
	// that the copy step leaves it out and does not merely find none.
	ASSERT_FALSE(walk._iterator._key.IsEmpty());
	DataDictionaryIterator copy;
	dataDictionaryIteratorInterfaceTable.CopyFrom(&copy, &walk._iterator);
	EXPECT_TRUE(copy._key.IsEmpty());
	EXPECT_TRUE(dataDictionaryIteratorInterfaceTable.IsEqual(&copy, &walk._iterator));
	dataDictionaryIteratorInterfaceTable.MoveToNext(&copy);
	EXPECT_FALSE(dataDictionaryIteratorInterfaceTable.IsEqual(&copy, &walk._iterator));
	// The copy is not wrapped in a ScopedIterator and has to be destructed by hand.
	dataDictionaryIteratorInterfaceTable.Destruct(&copy);
	// Kinds differ: unequal.
	DataDictionaryReference empty = NewDictionary();
	ScopedIterator nothing(empty.Get());
	EXPECT_FALSE(dataDictionaryIteratorInterfaceTable.IsEqual(&nothing._iterator, &walk._iterator));
}

// A position made negative (as after an erase at the iterator) is found
// again from the current entry's bucket: the walk goes on, each entry once.
TEST_F(DataDictionaryIteratorTest, ALostPositionIsFoundAgainFromTheCurrentEntry)
{
	struct Row
	{
		const char* _name;
		Int32 _kind;
	};
	// Odd kinds are general and even ones fast; kinds above 2 walk the synchronised record. The
	// two tests on the kind below rely on this numbering.
	const Row rows[] = {{"general", 1}, {"fast", 2}, {"synchronised general", 3}, {"synchronised fast", 4}};
	constexpr Int32 ENTRIES = 100;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._name);
		DataDictionaryReference dictionary = NewDictionary();
		SyncedDictionaryRecord synced;
		for (Int32 k = 0; k < ENTRIES; ++k)
		{
			const Data key = row._kind % 2 ? Value("tarvo.Id", Id(std::to_string(k).c_str())) : Int32Value(k);
			if (row._kind > 2)
				ASSERT_EQ(SetSyncedData(&synced, key, Int32Value(k)), nullptr);
			else
				Put(dictionary.Get(), key, Int32Value(k));
		}
		DataDictionaryIterator iterator;
		if (row._kind > 2)
			InitSyncedIterator(&synced, &iterator, false);
		else
			dataDictionaryInterfaceTable.InitIterator(dictionary.Get(), &iterator, false);
		ASSERT_EQ(iterator._kind, row._kind);
		std::vector<Int32> values;
		for (; dataDictionaryIteratorInterfaceTable.HasValue(&iterator); dataDictionaryIteratorInterfaceTable.MoveToNext(&iterator))
		{
			const Data* key = nullptr;
			Data* value = nullptr;
			dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&iterator, &key, &value);
			values.push_back(*static_cast<const Int32*>(DataValue(*value)));
			// Forgetting the position after each read forces every following step to search again
			// from the entry, so the search is exercised at 100 places for each row.
			iterator._position = -1;
			// Also ends the loop if a wrong search sends the walk back to an earlier entry, since
			// it stops once 101 values are collected.
			ASSERT_LE(Int32(values.size()), ENTRIES) << "no entry comes twice";
		}
		dataDictionaryIteratorInterfaceTable.Destruct(&iterator);
		// Entries come in the order of the map's buckets, not of their keys. After sorting, 100
		// values that each equal their index prove that none is missing or doubled.
		std::sort(values.begin(), values.end());
		ASSERT_EQ(Int32(values.size()), ENTRIES);
		for (Int32 k = 0; k < ENTRIES; ++k)
			EXPECT_EQ(values[size_t(k)], k);
		DestroyRecord(&synced);
	}
}

} // namespace
} // namespace tarvo::testing
