// The access tables through which the serializer walks, fills and prints the
// fast and the general map of a record, and their refusal to touch a map
// whose record is in the other mode.
#include <vector>

#include "dictionaries/dictionaryfixture.h"
#include "implementation/dictionaries/datadictionaryserialize.h"
#include "tarvo/hashmap.h"
#include "tarvo/id.h"

namespace tarvo::testing
{
namespace
{

// Calls the fast and general map tables directly and compares the outcome with what the record
// itself reports. An access pairs one table with the address of a map inside a record, so the
// record must outlive it, while later changes to the map show through the same access. Tests
// usually store through the dictionary interface first, because that puts the record in the mode
// its table demands. They then insert, copy, erase or step through the table, and read back
// through the record, the map's text or its memory use. Failing allocations are injected one at a
// time to tell the error places apart.
class DictionaryMapsTest : public DictionaryFixture
{
protected:
	static MapAccess Fast(DataDictionaryRecord* record)
	{
		MapAccess accessor{};
		// The access is returned by value because the local one it was filled in ends with this
		// call.
		return *AccessFastMap(&record->_fastData, &accessor);
	}

	static MapAccess General(DataDictionaryRecord* record)
	{
		MapAccess accessor{};
		return *AccessGeneralMap(&record->_data, &accessor);
	}

	static std::string MapText(const MapAccess& access)
	{
		String* out = nullptr;
		return Take(access._table->ToString(out, &access, nullptr));
	}

	// The first count positive Int32 keys whose words share bucket 1 of 64.
	static std::vector<Int32> KeysOfBucketOne(Int count)
	{
		std::vector<Int32> keys;
		// The mask 63 keeps the low six bits, which choose among 64 buckets. The keys therefore
		// share a chain only while the map has 64 buckets; a grown map may split them. They come
		// out in ascending order, which the chain order in the tests builds on.
		for (Int32 k = 1; Int(keys.size()) < count; ++k)
			if ((MixHashBits(UInt(k)) & 63) == 1)
				keys.push_back(k);
		return keys;
	}

	// The Int32 keys of a fast map in the order its iterator gives them.
	static std::vector<Int32> Walk(const MapAccess& access)
	{
		std::vector<Int32> keys;
		MapAccessIterator it{};
		access._table->Begin(&access, &it, false);
		while (it._current)
		{
			const void* key = nullptr;
			void* value = nullptr;
			access._table->GetKeyAndValue(&it, &key, &value);
			// Keys are stored as unsigned words, so the cast brings 4294967295 back as -1.
			keys.push_back(Int32(*static_cast<const UInt*>(key)));
			access._table->Step(&it);
		}
		return keys;
	}
};

TEST_F(DictionaryMapsTest, StaticInitialisationFilledBothTablesOnce)
{
	EXPECT_FALSE(InitDictionaryMapAccessTables()) << "the unit filled them before its registrations";
	for (const GuardedMapAccessTable* guarded : {&fastMapAccessTable, &generalMapAccessTable})
	{
		EXPECT_EQ(guarded->_flag.load(), 2);
		// The table is viewed as a plain row of 28 pointers so that a slot left unfilled is
		// reported by its index. A table with more slots needs this bound raised.
		const auto* slots = reinterpret_cast<void* const*>(&guarded->_table);
		for (Int slot = 0; slot < 28; ++slot)
			EXPECT_NE(slots[slot], nullptr) << slot;
	}
	MapAccess accessor{};
	DataDictionaryRecord record;
	EXPECT_EQ(AccessGeneralMap(&record._data, &accessor), &accessor);
	EXPECT_EQ(accessor._table, &generalMapAccessTable._table);
	EXPECT_EQ(accessor._map, &record._data);
}

TEST_F(DictionaryMapsTest, TextsListEachEntryAsKeyArrowValue)
{
	DataDictionaryReference fast = NewDictionary();
	PutInt32(fast.Get(), 1, 10);
	PutInt32(fast.Get(), 2, 20);
	EXPECT_EQ(MapText(Fast(fast.Get())), "{1->10,2->20}");
	PutInt32(fast.Get(), -1, 5);
	// The key -1 becomes the word 4294967295, which is 2^32 - 1: the 32 bits are widened without
	// their sign.
	EXPECT_EQ(MapText(Fast(fast.Get())), "{1->10,2->20,4294967295->5}") << "words print unsigned";
	dataDictionaryInterfaceTable.Reset(fast.Get());
	EXPECT_EQ(MapText(Fast(fast.Get())), "{}");

	DataDictionaryReference general = NewDictionary();
	Put(general.Get(), Value("tarvo.Id", Id("one")), Int32Value(1));
	EXPECT_EQ(MapText(General(general.Get())), "{one->1}");
}

TEST_F(DictionaryMapsTest, MemoryUseCountsBucketsAndEntries)
{
	DataDictionaryReference fast = NewDictionary();
	for (Int32 k = 0; k < 41; ++k)
		PutInt32(fast.Get(), k, k);
	const MapAccess access = Fast(fast.Get());
	// 41 entries fit in 64 buckets: 16 + 24 * 64 + 41 * 40 = 3192, with 40 bytes for each fast
	// entry.
	EXPECT_EQ(access._table->GetMemoryUsage(&access), 3192);
	PutInt32(fast.Get(), 41, 41);
	// The 42nd entry doubles the buckets to 128: 16 + 24 * 128 + 42 * 40 = 4768. A change to the
	// growth rule or to the size of an entry shows up here.
	EXPECT_EQ(access._table->GetMemoryUsage(&access), 4768);
	EXPECT_EQ(access._table->GetCount(&access), 42);
	access._table->Flush(&access);
	EXPECT_EQ(access._table->GetMemoryUsage(&access), 16 + 24 * 128) << "flushing keeps the tables";
	EXPECT_TRUE(dataDictionaryInterfaceTable.IsEmpty(fast.Get()));
	PutInt32(fast.Get(), 1, 10);
	EXPECT_EQ(MapText(access), "{1->10}");
	access._table->Reset(&access);
	// Unlike flushing, resetting gives the buckets back too, and just the fixed 16 bytes remain.
	EXPECT_EQ(access._table->GetMemoryUsage(&access), 16);
	EXPECT_EQ(fast.Get()->_mode, DICTIONARYMODE::FAST) << "the record keeps its mode";

	DataDictionaryReference general = NewDictionary();
	Put(general.Get(), Value("tarvo.Id", Id("one")), Int32Value(1));
	const MapAccess generalAccess = General(general.Get());
	// A general entry counts 48 bytes where a fast one counts 40.
	EXPECT_EQ(generalAccess._table->GetMemoryUsage(&generalAccess), 16 + 24 * 64 + 48);
}

TEST_F(DictionaryMapsTest, TypesCopiesAndTheOutOfMemorySlot)
{
	DataDictionaryReference fast = NewDictionary();
	PutInt32(fast.Get(), 1, 10);
	PutInt32(fast.Get(), 2, 20);
	const MapAccess access = Fast(fast.Get());
	// The fast map reports its word type, although the keys stored here were Int32 values. The
	// type the caller used is not visible through this table.
	EXPECT_EQ(access._table->GetKeyType(&access), Type("tarvo.Int64"));
	EXPECT_EQ(access._table->GetValueType(&access), Type("tarvo.Data"));
	DataDictionaryReference general = NewDictionary();
	Put(general.Get(), Data(), Int32Value(1));
	const MapAccess generalAccess = General(general.Get());
	EXPECT_EQ(generalAccess._table->GetKeyType(&generalAccess), Type("tarvo.Data"));
	EXPECT_EQ(generalAccess._table->GetValueType(&generalAccess), Type("tarvo.Data"));

	const ErrorMarker noMemory = access._table->OutOfMemory(&access);
	EXPECT_TRUE(IsOfClass(noMemory, _outOfMemory));
	EXPECT_EQ(Where(noMemory), "resultbase:972");

	// Copying drops the target's entries first, so without a check for the same map this call
	// would wipe its own source.
	EXPECT_EQ(access._table->CopyFrom(&access, &access), nullptr);
	EXPECT_EQ(MapText(access), "{1->10,2->20}") << "copying a map onto itself keeps it";

	DataDictionaryReference target = NewDictionary();
	PutInt32(target.Get(), 7, 70);
	const MapAccess targetAccess = Fast(target.Get());
	EXPECT_EQ(targetAccess._table->CopyFrom(&targetAccess, &access), nullptr);
	EXPECT_EQ(MapText(targetAccess), "{1->10,2->20}") << "the target's own entries go first";

	_allocator.FailNextAllocations(1);
	const ErrorMarker failed = targetAccess._table->CopyFrom(&targetAccess, &access);
	EXPECT_TRUE(IsOfClass(failed, _outOfMemory));
	EXPECT_EQ(Where(failed), "hashmap:1463");
	// The old entries are gone before the first new one is allocated. A failed copy thus leaves an
	// empty map, neither the previous contents nor a part of the source.
	EXPECT_EQ(MapText(targetAccess), "{}") << "the copy stopped at its first entry";
}

TEST_F(DictionaryMapsTest, InsertingFindsOrMakesAnEntryAndMovesGeneralKeysOut)
{
	DataDictionaryReference fast = NewDictionary();
	PutInt32(fast.Get(), 1, 10);
	const MapAccess access = Fast(fast.Get());
	const UInt word = 5;
	Bool created = false;
	const MapInsertion made = access._table->Insert(&access, &word, created);
	ASSERT_EQ(made._error, nullptr);
	EXPECT_TRUE(created);
	// A new entry starts with an empty value, which the caller fills through the returned pointer.
	EXPECT_TRUE(static_cast<Data*>(made._value)->IsEmpty());
	*static_cast<Data*>(made._value) = Int32Value(50);
	// The word 5 written through the table is found by the Int32 key 5, so both routes encode the
	// key alike.
	EXPECT_EQ(ReadInt32(fast.Get(), 5), 50);
	const MapInsertion found = access._table->InsertMove(&access, const_cast<UInt*>(&word), created);
	EXPECT_FALSE(created);
	// The second call finds the entry of the first, reports it as not created and leaves its value
	// in place.
	EXPECT_EQ(found._entry, made._entry);
	EXPECT_EQ(access._table->Find(&access, &word), made._value);
	EXPECT_EQ(access._table->FindConst(&access, &word), made._value);
	EXPECT_TRUE(access._table->Erase(&access, &word));
	EXPECT_FALSE(access._table->Erase(&access, &word));
	EXPECT_EQ(access._table->Find(&access, &word), nullptr);

	DataDictionaryReference general = NewDictionary();
	// The first entry goes in through the record to make it general; on an empty record the
	// general table would refuse to insert.
	Put(general.Get(), Value("tarvo.Id", Id("one")), Int32Value(1));
	const MapAccess generalAccess = General(general.Get());
	Data copied = Value("tarvo.Id", Id("two"));
	EXPECT_EQ(generalAccess._table->Insert(&generalAccess, &copied, created)._error, nullptr);
	EXPECT_TRUE(created);
	EXPECT_FALSE(copied.IsEmpty()) << "slot 2 copies the key";
	Data moved = Value("tarvo.Id", Id("three"));
	EXPECT_EQ(generalAccess._table->InsertMove(&generalAccess, &moved, created)._error, nullptr);
	EXPECT_TRUE(moved.IsEmpty()) << "slot 3 takes the key";
	EXPECT_EQ(generalAccess._table->GetCount(&generalAccess), 3);

	Data fourth = Value("tarvo.Id", Id("four"));
	// The single failure hits the copy of the key. No half-made entry may stay behind, so the
	// count remains at the three keys stored before.
	_allocator.FailNextAllocations(1);
	const MapInsertion uncopied = generalAccess._table->Insert(&generalAccess, &fourth, created);
	EXPECT_NE(uncopied._error, nullptr) << "a key that cannot be copied";
	EXPECT_EQ(uncopied._entry, nullptr);
	EXPECT_EQ(generalAccess._table->GetCount(&generalAccess), 3);
}

TEST_F(DictionaryMapsTest, AFailedInsertionNamesTheTableOrTheEntry)
{
	DataDictionaryReference fast = NewDictionary();
	PutInt32(fast.Get(), 1, 10);
	const MapAccess access = Fast(fast.Get());
	const UInt word = 2;
	// Starts as true so that the check below proves the failing call cleared it.
	Bool created = true;
	// The map already has its buckets from the first key, so the allocation that fails is the one
	// for the new entry.
	_allocator.FailNextAllocations(1);
	const MapInsertion noEntry = access._table->Insert(&access, &word, created);
	EXPECT_TRUE(IsOfClass(noEntry._error, _outOfMemory));
	EXPECT_EQ(Where(noEntry._error), "hashmap:950");
	EXPECT_FALSE(created);
	// Resetting drops the buckets but keeps the record in fast mode. The next insertion is
	// therefore accepted and has to make the table first, which is what fails this time.
	dataDictionaryInterfaceTable.Reset(fast.Get());
	_allocator.FailNextAllocations(1);
	const MapInsertion noTable = access._table->InsertMove(&access, const_cast<UInt*>(&word), created);
	EXPECT_EQ(Where(noTable._error), "hashmap:930");
	EXPECT_EQ(noTable._value, nullptr);
	EXPECT_EQ(access._table->GetCount(&access), 0);
}

TEST_F(DictionaryMapsTest, AMapIsOnlyUsedWhileItsRecordIsInThatMode)
{
	const EachMode dictionaries;
	struct Row
	{
		const char* _name;
		MapAccess _access;
	};
	// Two tables and three record modes give six pairs; these are the four in which the table does
	// not fit the mode.
	const Row rows[] = {
		{"fast table on a general record", Fast(dictionaries._general.Get())},
		{"fast table on an empty record", Fast(dictionaries._empty.Get())},
		{"general table on a fast record", General(dictionaries._fast.Get())},
		{"general table on an empty record", General(dictionaries._empty.Get())},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._name);
		const MapAccess& access = row._access;
		Data key = Int32Value(1);
		const UInt word = 1;
		// The two tables read their keys through an untyped pointer, the fast one as a word and
		// the general one as a value. The pointer must match the table in use.
		const void* anyKey = access._table == &fastMapAccessTable._table ? static_cast<const void*>(&word) : &key;
		Bool created = true;
		const MapInsertion refused = access._table->Insert(&access, anyKey, created);
		EXPECT_TRUE(IsOfClass(refused._error, _illegalState));
		EXPECT_FALSE(created);
		EXPECT_EQ(refused._value, nullptr);
		EXPECT_TRUE(IsOfClass(access._table->InsertMove(&access, const_cast<void*>(anyKey), created)._error, _illegalState));
		// With a fitting mode a copy onto itself succeeds, so the refusal here shows that the mode
		// is looked at first.
		EXPECT_TRUE(IsOfClass(access._table->CopyFrom(&access, &access), _illegalState));
		// Calls that merely look, and the erase, treat the map as empty and report no error;
		// inserting and copying are the ones that answer with one.
		EXPECT_EQ(access._table->GetCount(&access), 0);
		EXPECT_EQ(access._table->Find(&access, anyKey), nullptr);
		EXPECT_FALSE(access._table->Erase(&access, anyKey));
		EXPECT_EQ(MapText(access), "{}");
		MapAccessIterator it{};
		access._table->Begin(&access, &it, false);
		EXPECT_EQ(it._current, nullptr);
		// These two return nothing. Whether they left the record alone is seen after the loop,
		// where the fast and general entries must still be there.
		access._table->Flush(&access);
		access._table->Reset(&access);
	}
	EXPECT_EQ(ReadInt32(dictionaries._fast.Get(), 1), 10);
	EXPECT_EQ(Count(dictionaries._general.Get()), 1);
	EXPECT_EQ(dictionaries._empty.Get()->_mode, DICTIONARYMODE::EMPTY);
}

TEST_F(DictionaryMapsTest, IteratorsWalkTheUsedBucketsAndFindTheirPlaceAgain)
{
	const std::vector<Int32> shared = KeysOfBucketOne(3);
	DataDictionaryReference fast = NewDictionary();
	for (Int32 key : shared)
		PutInt32(fast.Get(), key, key * 10);
	PutInt32(fast.Get(), 2, 20);
	const MapAccess access = Fast(fast.Get());
	// New entries go to the head of their chain, so the three shared keys come out in reverse,
	// followed by the bucket that was used second.
	EXPECT_EQ(Walk(access), (std::vector<Int32>{shared[2], shared[1], shared[0], 2})) << "each chain newest first";

	MapAccessIterator at{};
	access._table->Begin(&access, &at, false);
	access._table->Step(&at);
	MapAccessIterator lost = at;
	// Without position and previous entry, the next step has to find the bucket again from the key
	// of the current entry and rebuild both. Its result must match the iterator that never lost
	// them.
	lost._position = -1;
	lost._previous = nullptr;
	access._table->Step(&lost);
	access._table->Step(&at);
	EXPECT_TRUE(access._table->IteratorsEqual(&at, &lost)) << "a negative position is found again from the entry";
	EXPECT_EQ(lost._previous, at._previous);
	// The iterator stands on shared[0]. One step leads to key 2 in the next bucket, the second to
	// the end.
	access._table->Step(&at);
	access._table->Step(&at);
	MapAccessIterator end{};
	access._table->BeginConst(&access, &end, true);
	EXPECT_TRUE(access._table->ConstIteratorsEqual(&at, &end));
	access._table->Step(&at);
	EXPECT_EQ(at._current, nullptr) << "stepping at the end does nothing";
	// Both pointers start at a real address, so a null afterwards proves that the call wrote them.
	const void* key = &at;
	const void* value = &at;
	access._table->GetConstKeyAndValue(&at, &key, &value);
	EXPECT_EQ(key, nullptr);
	EXPECT_EQ(value, nullptr);
}

TEST_F(DictionaryMapsTest, ErasingAtAnIteratorStandsOnTheFollowingEntry)
{
	const std::vector<Int32> shared = KeysOfBucketOne(3);
	struct Row
	{
		const char* _name;
		// Steps from the first entry, and whether the position is forgotten.
		Int _steps;
		Bool _lost;
		Int32 _erased;
		// The key the result stands on (0: at the end) and its position.
		Int32 _next;
		Int _position;
	};
	// Used buckets: bucket 1 {shared[2], shared[1], shared[0]}, then 2 {2}, then 3 {3}.
	const Row rows[] = {
		{"a chain's head", 0, false, shared[2], shared[1], 0},
		{"a chain's middle", 1, false, shared[1], shared[0], 0},
		{"a chain's middle, position forgotten", 1, true, shared[1], shared[0], 0},
		{"a chain's tail", 2, false, shared[0], 2, 1},
		{"a bucket that empties: the last listed one takes its place", 3, false, 2, 3, 1},
		{"the last listed bucket", 4, false, 3, 0, 2},
		{"the last listed bucket, position forgotten", 4, true, 3, 0, 2},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._name);
		DataDictionaryReference fast = NewDictionary();
		// The order of these insertions fixes the walk: shared[2], shared[1], shared[0], 2, 3.
		// Steps of 0 and 4 thus reach shared[2] and 3, and the rows count on it.
		for (Int32 key : shared)
			PutInt32(fast.Get(), key, key * 10);
		PutInt32(fast.Get(), 2, 20);
		PutInt32(fast.Get(), 3, 30);
		const MapAccess access = Fast(fast.Get());
		MapAccessIterator at{};
		access._table->Begin(&access, &at, false);
		for (Int i = 0; i < row._steps; ++i)
			access._table->Step(&at);
		if (row._lost)
		{
			at._position = -1;
			at._previous = nullptr;
		}
		// The entry under the old iterator is gone after this call, so the walk goes on from the
		// returned one.
		const MapAccessIterator next = access._table->EraseAt(&access, at);
		EXPECT_FALSE(ReadInt32(fast.Get(), row._erased).has_value());
		EXPECT_EQ(Count(fast.Get()), 4);
		if (row._next == 0)
		{
			EXPECT_EQ(next._current, nullptr);
		}
		else
		{
			ASSERT_NE(next._current, nullptr);
			// When bucket 2 empties, the last listed bucket moves into its slot. After erasing key
			// 2 the result therefore stands on key 3 at position 1, not 2.
			EXPECT_EQ(static_cast<FastDataMap::Node*>(next._current)->_key, UInt(row._next));
			EXPECT_EQ(next._position, row._position);
		}
		// The walk goes on from the result over every entry left.
		Int rest = 0;
		for (MapAccessIterator it = next; it._current; access._table->Step(&it))
			++rest;
		// Counts what a fresh walk meets before the result. Erasing key 2 gives 3 before and 1
		// from there on; erasing key 3 gives 4 and 0. Any sum other than 4 would mean an entry
		// skipped or met twice.
		Int before = 0;
		for (Int32 key : Walk(access))
		{
			if (next._current && static_cast<FastDataMap::Node*>(next._current)->_key == UInt(key))
				break;
			++before;
		}
		EXPECT_EQ(before + rest, 4);
	}

	DataDictionaryReference fast = NewDictionary();
	PutInt32(fast.Get(), 1, 10);
	const MapAccess access = Fast(fast.Get());
	MapAccessIterator end{};
	access._table->Begin(&access, &end, true);
	// With no current entry there is nothing to search from, so the lost position must not lead to
	// an erase; it comes back as 0.
	end._position = -1;
	const MapAccessIterator unchanged = access._table->EraseAt(&access, end);
	EXPECT_EQ(unchanged._current, nullptr);
	EXPECT_EQ(unchanged._position, 0);
	EXPECT_EQ(Count(fast.Get()), 1) << "no entry, nothing erased";
}

} // namespace
} // namespace tarvo::testing
