// The dictionary record through its client table: the storage mode the keys
// choose, growth, order, misses, failures, text, equality and hash.
#include <cmath>
#include <limits>
#include <string>

#include "dictionaries/dictionaryfixture.h"
#include "dictionaries/tripletype.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "datatypes/recordingserializer.h"
#include "tarvo/boxoperations.h"
#include "tarvo/formatstatement.h"
#include "tarvo/id.h"
#include "tarvo/timevalue.h"

namespace tarvo::testing
{
namespace
{

using DataDictionaryTest = DictionaryFixture;

// Runs each key through a fresh dictionary, because the first stored key settles the mode for
// later calls. Plain values such as Int32 or Bool give the fast map, while an Id, a TimeValue or
// an empty key gives the general one.
TEST_F(DataDictionaryTest, TheFirstKeyTypeChoosesTheMode)
{
	struct Row
	{
		const char* _name;
		// Rows hold functions instead of finished keys, so a key is made only when its row runs.
		Data (*_key)();
		DICTIONARYMODE _mode;
	};
	const Row rows[] = {
		{"Int32", [] { return Int32Value(7); }, DICTIONARYMODE::FAST},
		{"UChar", [] { return Value("tarvo.UChar", UChar(7)); }, DICTIONARYMODE::FAST},
		{"Float64", [] { return Value("tarvo.Float64", 7.5); }, DICTIONARYMODE::FAST},
		{"Bool", [] { return Value("tarvo.Bool", true); }, DICTIONARYMODE::FAST},
		{"InternedId", [] { return Value("tarvo.InternedId", Interned(7)); }, DICTIONARYMODE::FAST},
		{"Id", [] { return Value("tarvo.Id", Id("seven")); }, DICTIONARYMODE::GENERAL},
		{"TimeValue", [] { return Value("tarvo.TimeValue", TimeValue{7.0}); }, DICTIONARYMODE::GENERAL},
		// A Data-typed key is the value it holds: the held type chooses.
		{"Data holding an Int32", [] { return Value("tarvo.Data", Int32Value(7)); }, DICTIONARYMODE::FAST},
		{"Data holding an Id", [] { return Value("tarvo.Data", Value("tarvo.Id", Id("seven"))); }, DICTIONARYMODE::GENERAL},
		{"empty key", [] { return Data(); }, DICTIONARYMODE::GENERAL},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._name);
		DataDictionaryReference dictionary = NewDictionary();
		const Data key = row._key();
		Put(dictionary.Get(), key, Int32Value(1));
		EXPECT_EQ(dictionary.Get()->_mode, row._mode);
		// A fast map records the one key type it accepts. A general map takes mixed types, so its
		// recorded type stays null.
		EXPECT_EQ(dictionary.Get()->_keyType, row._mode == DICTIONARYMODE::FAST ? key.GetType() : nullptr);
		EXPECT_EQ(Read<Int32>(dictionary.Get(), key, "tarvo.Int32"), 1);
		// Reset and erasing keep the mode.
		EXPECT_EQ(dataDictionaryInterfaceTable.EraseData(dictionary.Get(), Pointer(key)), nullptr);
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEmpty(dictionary.Get()));
		// Erasing has just emptied the dictionary, so an entry is put back to give Reset something
		// to remove.
		Put(dictionary.Get(), key, Int32Value(2));
		dataDictionaryInterfaceTable.Reset(dictionary.Get());
		EXPECT_EQ(dictionary.Get()->_mode, row._mode);
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEmpty(dictionary.Get()));
	}
}

// A key of a second type moves the entries from the fast map to the general one. All 50 old
// entries must survive that move, and the new entry must be added beside them.
TEST_F(DataDictionaryTest, ASecondKeyTypeMakesTheDictionaryGeneralAndKeepsEveryEntry)
{
	DataDictionaryReference dictionary = NewDictionary();
	for (Int32 k = 0; k < 50; ++k)
		PutInt32(dictionary.Get(), k, k * 10);
	// Equal in number to the Int32 key 3 but of another type, so it is a separate key. Afterwards
	// Int32 3 still reads 30, Int64 3 reads -3, and the count is 51 instead of 50.
	const Data wide = Value("tarvo.Int64", Int(3));
	Put(dictionary.Get(), wide, Int32Value(-3));
	EXPECT_EQ(dictionary.Get()->_mode, DICTIONARYMODE::GENERAL);
	EXPECT_EQ(dictionary.Get()->_keyType, nullptr);
	EXPECT_EQ(Count(dictionary.Get()), 51);
	for (Int32 k = 0; k < 50; ++k)
		EXPECT_EQ(ReadInt32(dictionary.Get(), k), k * 10) << k;
	EXPECT_EQ(Read<Int32>(dictionary.Get(), wide, "tarvo.Int32"), -3);
}

// A fast map compares the type of the requested key with its recorded type, so Int64 5 does not
// find the entry under Int32 5. The answer is the error class's default instance, not the located
// error that an ordinary miss gives.
TEST_F(DataDictionaryTest, AFastMapAskedForAnotherKeyTypeAnswersTheIllegalArgumentDefault)
{
	DataDictionaryReference dictionary = NewDictionary();
	PutInt32(dictionary.Get(), 5, 50);
	ErrorInterface* defaultError = _illegalArgument.GetDefaultError();
	// Read before the lookup, because the result below holds a reference of its own. The count
	// moves in steps of 8, so one more reference shows as before + 8.
	const UInt before = CountOf(defaultError);
	const Data wide = Value("tarvo.Int64", Int(5));
	Result<Data> found{nullptr, Data()};
	dataDictionaryInterfaceTable.GetData(found, dictionary.Get(), Pointer(wide));
	ASSERT_NE(found._error, nullptr);
	EXPECT_EQ(*found._error, defaultError) << "the default instance itself, even for an equal number";
	EXPECT_EQ(CountOf(defaultError), before + 8) << "one more reference";
	EXPECT_TRUE(found._value.IsEmpty());
}

// A miss hands out one ready-made error, so the checks compare pointers and not just error
// classes. The same instance must come back from a dictionary without a mode, from a fast one and
// from a general one.
TEST_F(DataDictionaryTest, AMissingKeyGivesTheSharedNotFoundErrorEveryTime)
{
	DataDictionaryReference dictionary = NewDictionary();
	ErrorInterface* notFound = DictionaryNotFoundError();
	ASSERT_NE(notFound, nullptr);
	EXPECT_NE(notFound, _illegalArgument.GetDefaultError()) << "a located copy";
	EXPECT_TRUE(IsOfClass(&notFound, _illegalArgument));
	EXPECT_EQ(Where(&notFound), "datadictionary_impl:10");
	// The order matters, because one dictionary is carried through the three modes. It starts
	// without entries, the Int32 key makes it fast, and the Id key then converts it to general.
	// Key 2 is not stored in any of them, so the same lookup misses three times.
	for (DICTIONARYMODE mode : {DICTIONARYMODE::EMPTY, DICTIONARYMODE::FAST, DICTIONARYMODE::GENERAL})
	{
		if (mode == DICTIONARYMODE::FAST)
			PutInt32(dictionary.Get(), 1, 1);
		if (mode == DICTIONARYMODE::GENERAL)
			Put(dictionary.Get(), Value("tarvo.Id", Id("x")), Int32Value(1));
		Result<Data> found{nullptr, Data()};
		dataDictionaryInterfaceTable.GetData(found, dictionary.Get(), Pointer(Int32Value(2)));
		ASSERT_NE(found._error, nullptr);
		EXPECT_EQ(*found._error, notFound) << int(mode);
	}
}

// Takes the shared error away first, so a lookup that misses has nothing to hand out. The caller
// must still get an error and not an empty value that looks like a hit.
TEST_F(DataDictionaryTest, WithoutTheStartAMissReadsAsTheSharedNullReturnError)
{
	StopNotFoundError();
	DataDictionaryReference dictionary = NewDictionary();
	Result<Data> found{nullptr, Data()};
	dataDictionaryInterfaceTable.GetData(found, dictionary.Get(), Pointer(Int32Value(2)));
	ASSERT_NE(found._error, nullptr);
	EXPECT_TRUE(IsOfClass(found._error, _nullptrError));
	// Puts back the shared error that this test removed, and checks that a start after a stop
	// works.
	EXPECT_TRUE(StartNotFoundError());
}

// The start reports failure by its return value and passes the out-of-memory error to the thread,
// which the hand-over counter shows. A failed start leaves the error pointer null and can be
// repeated, as the last line does.
TEST_F(DataDictionaryTest, WithoutMemoryTheStartFailsAndLeavesNoSharedError)
{
	StopNotFoundError();
	const Int moves = _handOver->_moves;
	_allocator.FailNextAllocations(1);
	EXPECT_FALSE(StartNotFoundError());
	EXPECT_EQ(DictionaryNotFoundError(), nullptr);
	EXPECT_EQ(_handOver->_moves, moves + 1) << "the out-of-memory error goes to the thread";
	EXPECT_TRUE(StartNotFoundError());
}

// Covers both outcomes of growth: with memory the table doubles, and without it the insert still
// succeeds in the old table. Growth is therefore an optional step after the entry is stored, and
// its failure is not reported to the caller.
TEST_F(DataDictionaryTest, The42ndEntryDoublesTheBucketsAndAFailedGrowthKeepsTheEntry)
{
	DataDictionaryReference dictionary = NewDictionary();
	for (Int32 k = 0; k < 41; ++k)
		PutInt32(dictionary.Get(), k, k);
	EXPECT_EQ(dictionary.Get()->_fastData.GetBucketCount(), 64);
	// Both thresholds fit 65 percent of the bucket count, rounded down: 64 buckets give 41.6 and
	// so 41, and 128 give 83.2 and so 83. The 42nd entry is the first above 41.
	EXPECT_EQ(dictionary.Get()->_fastData.GetThreshold(), 41);
	PutInt32(dictionary.Get(), 41, 41);
	EXPECT_EQ(dictionary.Get()->_fastData.GetBucketCount(), 128);
	EXPECT_EQ(dictionary.Get()->_fastData.GetThreshold(), 83);

	DataDictionaryReference refused = NewDictionary();
	for (Int32 k = 0; k < 41; ++k)
		PutInt32(refused.Get(), k, k);
	// Key and value are made before the allocator starts refusing, so the one permitted allocation
	// is left for SetData.
	const Data key = Int32Value(41);
	const Data value = Int32Value(41);
	// The entry's node is had, both growth tables are refused.
	_allocator.FailAllocationsAfter(1);
	EXPECT_EQ(dataDictionaryInterfaceTable.SetData(refused.Get(), key, value), nullptr);
	_allocator.StopFailing();
	// The table is now over its threshold, with 42 entries in 64 buckets. Lookups must still find
	// them all, as the chains simply get longer.
	EXPECT_EQ(refused.Get()->_fastData.GetBucketCount(), 64);
	EXPECT_EQ(Count(refused.Get()), 42);
	for (Int32 k = 0; k < 42; ++k)
		EXPECT_EQ(ReadInt32(refused.Get(), k), k) << k;
}

// The keys of each listed entry in iteration order.
std::vector<Int32> ListedInt32Keys(const DataDictionaryRecord* dictionary)
{
	std::vector<Int32> keys;
	DataDictionaryIterator iterator;
	dataDictionaryInterfaceTable.InitIterator(dictionary, &iterator, false);
	while (dataDictionaryIteratorInterfaceTable.HasValue(&iterator))
	{
		const Data* key = nullptr;
		Data* value = nullptr;
		dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&iterator, &key, &value);
		// Reads the key's bytes as an Int32 without looking at its type, so this helper suits only
		// dictionaries whose keys are all Int32.
		keys.push_back(*static_cast<const Int32*>(DataValue(*key)));
		dataDictionaryIteratorInterfaceTable.MoveToNext(&iterator);
	}
	// The iterator is a plain local set up through the table, so it is also ended through the
	// table by hand.
	dataDictionaryIteratorInterfaceTable.Destruct(&iterator);
	return keys;
}

// Buckets are listed in the order they were first used, and a new entry goes to the front of its
// chain. The keys 1 and 69 share a bucket, so inserting 2, 1, 69 lists 2 first, then 69 before 1.
// Another hash or starting table size could separate that pair, and the cases would then need new
// keys.
TEST_F(DataDictionaryTest, EntriesListByBucketFirstUseAndNewestFirstInAChain)
{
	const std::vector<std::vector<Int32>> cases[] = {
		{{1, 69}, {69, 1}},
		{{2, 1}, {2, 1}},
		{{2, 1, 69}, {2, 69, 1}},
	};
	for (const auto& inserted_listed : cases)
	{
		DataDictionaryReference dictionary = NewDictionary();
		for (Int32 key : inserted_listed[0])
			PutInt32(dictionary.Get(), key, key);
		EXPECT_EQ(ListedInt32Keys(dictionary.Get()), inserted_listed[1]);
	}
}

// Only the first request is refused: the error itself can still be made.
TEST_F(DataDictionaryTest, RefusedAllocationsLeaveTheDictionaryAsTheRowsSay)
{
	// Table and then entry allocation in SetData: a mode chosen in the call stays, earlier entries stay.
	{
		DataDictionaryReference dictionary = NewDictionary();
		// A new dictionary has no table yet, so the refused request is the one for the table. The
		// mode is chosen before that request, which is why it is already fast after the failure
		// although nothing was stored.
		_allocator.FailNextAllocations(1);
		const ErrorMarker error = dataDictionaryInterfaceTable.SetData(dictionary.Get(), Int32Value(1), Int32Value(1));
		EXPECT_TRUE(IsOfClass(error, _outOfMemory));
		EXPECT_EQ(Where(error), "resultbase:987");
		EXPECT_EQ(dictionary.Get()->_mode, DICTIONARYMODE::FAST);
		// Shows that the dictionary is still usable after the failure. It also creates the table,
		// so the refusal in the next step falls on the entry instead.
		PutInt32(dictionary.Get(), 2, 20);
		const Data key = Int32Value(3);
		const Data value = Int32Value(30);
		_allocator.FailNextAllocations(1);
		EXPECT_EQ(Where(dataDictionaryInterfaceTable.SetData(dictionary.Get(), key, value)), "resultbase:987");
		// The count is 1 because neither key 1 nor key 3 was stored. Key 2 is the only insert that
		// had memory.
		EXPECT_EQ(Count(dictionary.Get()), 1);
		EXPECT_EQ(ReadInt32(dictionary.Get(), 2), 20);
	}
	// Conversion to general: unchanged, nothing stored.
	{
		DataDictionaryReference dictionary = NewDictionary();
		PutInt32(dictionary.Get(), 1, 10);
		const Data key = Value("tarvo.Id", Id("other"));
		const Data value = Int32Value(2);
		// The Id key forces a conversion, whose first request is refused. The conversion must not
		// touch the fast map until the general one is complete, or the entry under key 1 would be
		// lost.
		_allocator.FailNextAllocations(1);
		const ErrorMarker error = dataDictionaryInterfaceTable.SetData(dictionary.Get(), key, value);
		EXPECT_TRUE(IsOfClass(error, _outOfMemory));
		EXPECT_EQ(Where(error), "resultbase:1002");
		EXPECT_EQ(dictionary.Get()->_mode, DICTIONARYMODE::FAST);
		EXPECT_EQ(Count(dictionary.Get()), 1);
		EXPECT_EQ(ReadInt32(dictionary.Get(), 1), 10);
	}
	// Record copy: the target is left empty; a failed Clone frees its record.
	{
		DataDictionaryReference dictionary = NewDictionary();
		for (Int32 k = 0; k < 5; ++k)
			PutInt32(dictionary.Get(), k, k);
		DataDictionaryReference target = NewDictionary();
		// Gives the target an entry of its own, so the check on its mode shows that a failed copy
		// drops the old contents instead of keeping them.
		PutInt32(target.Get(), 9, 9);
		_allocator.FailNextAllocations(1);
		const ErrorMarker error = CopyRecord(target.Get(), dictionary.Get());
		EXPECT_TRUE(IsOfClass(error, _outOfMemory));
		EXPECT_EQ(Where(error), "hashmap:1463");
		EXPECT_EQ(target.Get()->_mode, DICTIONARYMODE::EMPTY);
		// The number is how many allocations succeed before the refusal: 0 stops Clone at its
		// first request, 1 at its second and 3 at its fourth. Cleanup is thus tried at three
		// depths of a half-built clone.
		for (Int successes : {0, 1, 3})
		{
			const Int live = _allocator.GetLiveBlockCount();
			_allocator.FailAllocationsAfter(successes);
			EXPECT_EQ(dataDictionaryInterfaceTable.Clone(TARVO_SOURCE_LOCATION, dictionary.Get()), nullptr) << successes;
			_allocator.StopFailing();
			// An unchanged block count shows that what the clone had obtained before the refusal
			// was given back.
			EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << successes;
		}
	}
	// Alloc gives null.
	_allocator.FailNextAllocations(1);
	// Alloc has no error result, so null is the caller's sole sign of failure here.
	EXPECT_EQ(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION), nullptr);
}

// Copying into a dictionary that already has a large enough table reuses that table and drops the
// old entries. Both kinds of map are checked, since each has its own table in the record.
TEST_F(DataDictionaryTest, ACopyReplacesTheTargetsEntriesAndKeepsItsTables)
{
	for (const Bool fast : {true, false})
	{
		SCOPED_TRACE(fast ? "fast" : "general");
		const auto key = [fast](Int32 k) { return fast ? Int32Value(k) : Value("tarvo.Id", Id(std::to_string(k).c_str())); };
		DataDictionaryReference source = NewDictionary();
		DataDictionaryReference target = NewDictionary();
		for (Int32 k = 0; k < 2; ++k)
			Put(source.Get(), key(k), Int32Value(k));
		// A hundred entries take the fast target past both thresholds, 41 and 83, while the source
		// stays small. The difference in table size is what later tells a reused table from a new
		// one.
		for (Int32 k = 100; k < 200; ++k)
			Put(target.Get(), key(k), Int32Value(k));
		const auto buckets = [fast](const DataDictionaryRecord* record) {
			// The record has a separate map for each mode, so the bucket count must come from the
			// one in use.
			return fast ? record->_fastData.GetBucketCount() : record->_data.GetBucketCount();
		};
		const Int targetBuckets = buckets(target.Get());
		ASSERT_GT(targetBuckets, buckets(source.Get()));
		ASSERT_EQ(CopyRecord(target.Get(), source.Get()), nullptr);
		EXPECT_EQ(buckets(target.Get()), targetBuckets) << "a new table would be the source's size";
		// The count would be 102 if the copy had merged the two dictionaries, since their keys do
		// not overlap.
		EXPECT_EQ(Count(target.Get()), 2);
		EXPECT_EQ(Read<Int32>(target.Get(), key(1), "tarvo.Int32"), 1);
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEqual(target.Get(), source.Get(), 0));
	}
}

// Refuses memory once while the value is copied and once while the key is stored. In both rounds
// SetData must report an error, leave the count alone and return the blocks it had taken.
TEST_F(DataDictionaryTest, AFailedValueCopyOrKeyBuildStoresNothing)
{
	// An Id made from a long text copies through the heap.
	const Data key = Value("tarvo.Id", Id("a key whose text is long enough to live on the heap"));
	const Data value = Value("tarvo.Id", Id("a value whose text is long enough to live on the heap"));
	for (const Bool keyFails : {false, true})
	{
		DataDictionaryReference dictionary = NewDictionary();
		// Puts the dictionary in general mode and creates its table beforehand, so the refused
		// request below belongs to the new entry and not to that setup.
		Put(dictionary.Get(), Value("tarvo.Id", Id("first")), Int32Value(1));
		// An Int32 value leaves the long key as the part that has to be copied through the heap.
		// The other round uses the long Id as the value.
		const Data plain = Int32Value(2);
		// Taken after the key, value and dictionary exist, so a later difference could come only
		// from SetData and its error.
		const Int live = _allocator.GetLiveBlockCount();
		_allocator.FailNextAllocations(1);
		const ErrorMarker error = keyFails ? dataDictionaryInterfaceTable.SetData(dictionary.Get(), key, plain)
										   : dataDictionaryInterfaceTable.SetData(dictionary.Get(), key, value);
		_allocator.StopFailing();
		EXPECT_NE(error, nullptr) << keyFails;
		EXPECT_EQ(Count(dictionary.Get()), 1) << keyFails;
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << keyFails;
	}
}

// SetData checks the stored mode before acting on it and reports an unknown one as an error,
// without storing anything.
TEST_F(DataDictionaryTest, ACorruptModeIsAnIllegalState)
{
	DataDictionaryReference dictionary = NewDictionary();
	dictionary.Get()->_mode = DICTIONARYMODE(7);
	const ErrorMarker error = dataDictionaryInterfaceTable.SetData(dictionary.Get(), Int32Value(1), Int32Value(1));
	EXPECT_TRUE(IsOfClass(error, _illegalState));
	EXPECT_EQ(Where(error), "datadictionary_impl:620");
	// The reference releases the record when the test ends, so the mode is set back to a known
	// one. EMPTY is accurate, because the refused call stored nothing.
	dictionary.Get()->_mode = DICTIONARYMODE::EMPTY;
}

// SetData leaves the caller's value intact, while SetDataMove empties it. The second call uses an
// equal key, so it replaces the value of the existing entry and does not add another.
TEST_F(DataDictionaryTest, SlotFourTakesTheValueOverAndSlotThreeCopiesIt)
{
	DataDictionaryReference dictionary = NewDictionary();
	const Data key = Value("tarvo.Id", Id("k"));
	Data value = Int32Value(3);
	EXPECT_EQ(dataDictionaryInterfaceTable.SetData(dictionary.Get(), key, value), nullptr);
	EXPECT_FALSE(value.IsEmpty());
	// A second, equal key is moved from, so the first one stays usable for the lookups below.
	Data movedKey = Value("tarvo.Id", Id("k"));
	EXPECT_EQ(dataDictionaryInterfaceTable.SetDataMove(dictionary.Get(), std::move(movedKey), std::move(value)), nullptr);
	EXPECT_TRUE(value.IsEmpty());
	EXPECT_EQ(Count(dictionary.Get()), 1) << "replacing keeps the entry";
	EXPECT_EQ(Read<Int32>(dictionary.Get(), key, "tarvo.Int32"), 3);
	Put(dictionary.Get(), key, Data());
	Result<Data> found{nullptr, Data()};
	// The null error is what separates a stored empty value from a miss. Both leave the result's
	// value empty, but a miss also sets an error.
	EXPECT_EQ(dataDictionaryInterfaceTable.GetData(found, dictionary.Get(), Pointer(key))._error, nullptr);
	EXPECT_TRUE(found._value.IsEmpty()) << "an empty value is stored";
}

// A key of up to 8 bytes can be packed into one word, even at an odd size such as 3 bytes. The
// first half checks this packing, and the second checks that a 12-byte type falls back to the
// general map.
TEST_F(DataDictionaryTest, KeysOfEverySmallSizeAreTheirOwnWords)
{
	DataType triple{Id("tarvo.TestTriple")};
	FillTripleType(triple);
	DataDictionaryReference dictionary = NewDictionary();
	// The first two keys differ only in their last byte, and the third ends in zeros. Dropping the
	// third byte when packing would merge the first two and leave a count of 2.
	const char keys[3][3] = {{1, 2, 3}, {1, 2, 4}, {9, 0, 0}};
	for (Int32 i = 0; i < 3; ++i)
	{
		Data key;
		ASSERT_EQ(key.Set(&triple, keys[i]), nullptr);
		Put(dictionary.Get(), key, Int32Value(i));
	}
	EXPECT_EQ(dictionary.Get()->_mode, DICTIONARYMODE::FAST);
	EXPECT_EQ(Count(dictionary.Get()), 3);
	for (Int32 i = 0; i < 3; ++i)
	{
		Data key;
		// The key is built again from the same bytes, so the lookup has to match by content and
		// not by the address of the stored key.
		ASSERT_EQ(key.Set(&triple, keys[i]), nullptr);
		EXPECT_EQ(Read<Int32>(dictionary.Get(), key, "tarvo.Int32"), i);
	}
	// The first byte lands in the lowest position and the unused upper bytes are zero: 1, 2, 3
	// becomes 0x030201.
	EXPECT_EQ(FastKeyWord(&triple, keys[0]), 0x030201u);
	triple.ReleaseOwnedData();

	// Above 8 bytes the mask does not make a fast key: its bytes match in a general map.
	DataType wide{Id("tarvo.TestTwelve")};
	wide._size = 12;
	wide._alignment = 4;
	// The flag alone would ask for the fast map, so this type has to be turned away because of its
	// size of 12.
	wide._flags = FAST_KEY_MASK;
	wide._operations.Construct = &boxoperations::Words<12>::Construct;
	wide._operations.Destruct = &boxoperations::Words<12>::Destruct;
	wide._operations.MoveConstruct = &boxoperations::Words<12>::Move;
	wide._operations.MoveFrom = &boxoperations::Words<12>::Move;
	wide._operations.CopyFrom = &boxoperations::Words<12>::CopyFrom;
	// Hashes just the first of the three words. Both test keys start with 1 and so collide on
	// purpose, which leaves the comparison of their bytes to keep them apart.
	wide._operations.GetHashCode = [](const DataType*, const void* value) { return UInt(*static_cast<const UInt32*>(value)); };
	wide.InstallDefaultOperations();
	DataDictionaryReference general = NewDictionary();
	const UInt32 twelve[2][3] = {{1, 2, 3}, {1, 2, 4}};
	for (Int32 i = 0; i < 2; ++i)
	{
		Data key;
		ASSERT_EQ(key.Set(&wide, twelve[i]), nullptr);
		Put(general.Get(), key, Int32Value(i));
		EXPECT_EQ(Read<Int32>(general.Get(), key, "tarvo.Int32"), i);
	}
	EXPECT_EQ(general.Get()->_mode, DICTIONARYMODE::GENERAL);
	EXPECT_EQ(Count(general.Get()), 2);
	// The dictionary goes first, because its keys are of this local type and are destroyed through
	// its operations. Releasing the type's data earlier would leave those keys with a type already
	// torn down.
	general.Reset();
	wide.ReleaseOwnedData();
}

// NaN is unequal to itself under the == operator, so a plain numeric comparison would add a second
// entry on replacement and miss on lookup. Replacing, reading, comparing with a clone and erasing
// must all find the stored key.
TEST_F(DataDictionaryTest, ANaNKeyInAGeneralMapFindsItself)
{
	DataDictionaryReference dictionary = NewDictionary();
	// The Id comes first so that the dictionary is already general. A Float64 as first key would
	// choose the fast map.
	Put(dictionary.Get(), Value("tarvo.Id", Id("general")), Int32Value(0));
	const Data nan = Value("tarvo.Float64", std::numeric_limits<Float64>::quiet_NaN());
	Put(dictionary.Get(), nan, Int32Value(1));
	Put(dictionary.Get(), nan, Int32Value(2));
	EXPECT_EQ(Count(dictionary.Get()), 2) << "replaced, not added";
	EXPECT_EQ(Read<Int32>(dictionary.Get(), nan, "tarvo.Int32"), 2);
	DataDictionaryRecord* clone = dataDictionaryInterfaceTable.Clone(TARVO_SOURCE_LOCATION, dictionary.Get());
	ASSERT_NE(clone, nullptr);
	// Equality has to find the NaN key of one map in the other, so this also covers a lookup made
	// from inside the comparison.
	EXPECT_TRUE(dataDictionaryInterfaceTable.IsEqual(dictionary.Get(), clone, 0));
	dataDictionaryInterfaceTable.Free(clone);
	EXPECT_EQ(dataDictionaryInterfaceTable.EraseData(dictionary.Get(), Pointer(nan)), nullptr);
	EXPECT_EQ(Count(dictionary.Get()), 1);

	// Converted from a fast map.
	DataDictionaryReference converted = NewDictionary();
	// Here the NaN is the first key and lands in a fast map. The Id that follows converts it, and
	// the key must still be found after the move.
	Put(converted.Get(), nan, Int32Value(3));
	Put(converted.Get(), Value("tarvo.Id", Id("general")), Int32Value(0));
	EXPECT_EQ(converted.Get()->_mode, DICTIONARYMODE::GENERAL);
	EXPECT_EQ(Read<Int32>(converted.Get(), nan, "tarvo.Int32"), 3);
}

// Entries print as typed key and value pairs, one per line. The "nice" format adds braces and
// indentation around them.
TEST_F(DataDictionaryTest, TextOfEntriesLevelsAndKeys)
{
	DataDictionaryReference dictionary = NewDictionary();
	EXPECT_EQ(Text(dictionary.Get()), "<null>") << "mode 0 gives the null String";
	PutInt32(dictionary.Get(), 1, 10);
	PutInt32(dictionary.Get(), 2, 20);
	EXPECT_EQ(Text(dictionary.Get()), "<tarvo.Int32> 1 : <tarvo.Int32> 10\n<tarvo.Int32> 2 : <tarvo.Int32> 20");

	struct Row
	{
		const char* _nice;
		std::string _text;
	};
	// At level n the braces are indented by n - 1 spaces and the entries by n, so level 2 gives 1
	// and 2. Text that is not a number, or a negative level, falls back to the plain form. Level
	// 1000 is treated as 64, which gives 63 and 64.
	const Row rows[] = {
		{"1", "\n{\n <tarvo.Int32> 1 : <tarvo.Int32> 10\n <tarvo.Int32> 2 : <tarvo.Int32> 20\n}"},
		{"2", "\n {\n  <tarvo.Int32> 1 : <tarvo.Int32> 10\n  <tarvo.Int32> 2 : <tarvo.Int32> 20\n }"},
		{"x", "<tarvo.Int32> 1 : <tarvo.Int32> 10\n<tarvo.Int32> 2 : <tarvo.Int32> 20"},
		{"-3", "<tarvo.Int32> 1 : <tarvo.Int32> 10\n<tarvo.Int32> 2 : <tarvo.Int32> 20"},
		// Deeper levels are cut to 64.
		{"1000", "\n" + std::string(63, ' ') + "{\n" + std::string(64, ' ') + "<tarvo.Int32> 1 : <tarvo.Int32> 10\n" + std::string(64, ' ') +
					 "<tarvo.Int32> 2 : <tarvo.Int32> 20\n" + std::string(63, ' ') + "}"},
	};
	for (const Row& row : rows)
	{
		FormatStatement* statement = nullptr;
		FormatStatement::Create(statement);
		CString* nice = CText(row._nice);
		EXPECT_EQ(FormatStatement::Set(statement, "nice", nice), nullptr);
		// The statement still needs the text for the print below, so this gives back only the
		// reference held by the test.
		ReleaseCStringRef(nice);
		EXPECT_EQ(Text(dictionary.Get(), statement), row._text) << row._nice;
		FormatStatement::Free(statement);
	}

	DataDictionaryReference general = NewDictionary();
	Put(general.Get(), Data(), Value("tarvo.Bool", true));
	EXPECT_EQ(Text(general.Get()), "<unknown> nulldata : <tarvo.Bool> true");
}

// Equality and hash must not depend on the order of insertion or listing. The same hundred pairs
// go into two dictionaries in opposite directions, once with fast keys and once with general ones.
TEST_F(DataDictionaryTest, EqualEntriesInAnyOrderAreEqualWithEqualHashes)
{
	DataDictionaryReference empty = NewDictionary();
	// A dictionary without a mode counts as equal to no dictionary at all, and its hash is 0. Once
	// it has entries, neither holds any more.
	EXPECT_TRUE(dataDictionaryInterfaceTable.IsEqual(empty.Get(), nullptr, 0));
	EXPECT_EQ(dataDictionaryInterfaceTable.GetHashCode(empty.Get()), 0u);
	for (const char* keyType : {"tarvo.Int32", "tarvo.Id"})
	{
		SCOPED_TRACE(keyType);
		DataDictionaryReference forward = NewDictionary();
		DataDictionaryReference backward = NewDictionary();
		auto key = [keyType](Int32 k) { return strcmp(keyType, "tarvo.Id") == 0 ? Value("tarvo.Id", Id(KeyText(k))) : Int32Value(k); };
		for (Int32 k = 0; k < 100; ++k)
		{
			Put(forward.Get(), key(k), Int32Value(k * 3));
			// Runs the keys downwards: k = 0 stores 99 with 297, and k = 99 stores 0 with 0. Each
			// key still gets three times its own number, as in the other dictionary.
			Put(backward.Get(), key(99 - k), Int32Value((99 - k) * 3));
		}
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEqual(forward.Get(), backward.Get(), 0));
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEqual(forward.Get(), backward.Get(), 1));
		EXPECT_EQ(dataDictionaryInterfaceTable.GetHashCode(forward.Get()), dataDictionaryInterfaceTable.GetHashCode(backward.Get()));
		EXPECT_NE(dataDictionaryInterfaceTable.GetHashCode(forward.Get()), 0u);
		EXPECT_FALSE(dataDictionaryInterfaceTable.IsEqual(forward.Get(), nullptr, 0));
		EXPECT_FALSE(dataDictionaryInterfaceTable.IsEqual(forward.Get(), empty.Get(), 0)) << "different modes";
		// Key 50 held 150 in both dictionaries, so this changes one value and leaves keys and
		// count the same. Comparing keys or sizes alone would miss it.
		Put(backward.Get(), key(50), Int32Value(-1));
		EXPECT_FALSE(dataDictionaryInterfaceTable.IsEqual(forward.Get(), backward.Get(), 0)) << "a changed value";
		for (Int32 k = 0; k < 100; ++k)
			EXPECT_EQ(dataDictionaryInterfaceTable.EraseData(backward.Get(), Pointer(key(k))), nullptr);
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEmpty(backward.Get()));
		// Erasing keeps the mode, and the mode takes part in equality. Two dictionaries without
		// entries can therefore be unequal.
		EXPECT_FALSE(dataDictionaryInterfaceTable.IsEqual(backward.Get(), empty.Get(), 0)) << "emptied, not new";
	}
	// Fast maps of different key types are unequal even for equal words.
	DataDictionaryReference int32Keys = NewDictionary();
	DataDictionaryReference uint32Keys = NewDictionary();
	PutInt32(int32Keys.Get(), 1, 1);
	Put(uint32Keys.Get(), Value("tarvo.UInt32", UInt32(1)), Int32Value(1));
	EXPECT_FALSE(dataDictionaryInterfaceTable.IsEqual(int32Keys.Get(), uint32Keys.Get(), 0));
}

TEST_F(DataDictionaryTest, ReadsWithADefault)
{
	// Binds the declared types to the fixture's registered ones for the typed setters and getters
	// used below. The binders are named locals, so the bindings last until the test ends.
	datatypetest::DeclarationBinder interned(internedIdDataType, const_cast<DataType*>(Type("tarvo.InternedId")));
	datatypetest::DeclarationBinder boolType(boolDataType, const_cast<DataType*>(Type("tarvo.Bool")));
	datatypetest::DeclarationBinder int32Type(declaredInt32Type, const_cast<DataType*>(Type("tarvo.Int32")));
	datatypetest::DeclarationBinder uint32Type(uint32DataType, const_cast<DataType*>(Type("tarvo.UInt32")));
	datatypetest::DeclarationBinder intType(declaredIntType, const_cast<DataType*>(Type("tarvo.Int")));
	datatypetest::DeclarationBinder int64Type(declaredInt64Type, const_cast<DataType*>(Type("tarvo.Int64")));
	DataDictionaryReference dictionary = NewDictionary();
	const InternedId flag = Interned(1), count = Interned(2), size = Interned(3), big = Interned(4), wide = Interned(5);
	const Bool on = true;
	const UInt32 sizeValue = 12;
	// Needs more than 32 bits. Cut to 32 bits it would read back as 0, so the check below notices
	// a narrowing.
	const Int bigValue = Int(1) << 40;
	EXPECT_EQ(DataDictionary::SetBool(dictionary.Get(), flag, &on), nullptr);
	EXPECT_EQ(DataDictionary::SetUInt32(dictionary.Get(), size, &sizeValue), nullptr);
	EXPECT_EQ(DataDictionary::SetInt(dictionary.Get(), big, &bigValue), nullptr);
	Put(dictionary.Get(), Value("tarvo.InternedId", count), Int32Value(-4));
	Put(dictionary.Get(), Value("tarvo.InternedId", wide), Value("tarvo.Int64", Int(-9)));
	EXPECT_EQ(dictionary.Get()->_mode, DICTIONARYMODE::FAST) << "interned keys keep option dictionaries fast";

	EXPECT_TRUE(DataDictionary::GetWithDefault(dictionary.Get(), flag, false));
	EXPECT_EQ(DataDictionary::GetWithDefault(dictionary.Get(), count, Int32(7)), -4);
	EXPECT_EQ(DataDictionary::GetWithDefault(dictionary.Get(), size, UInt32(7)), 12u);
	EXPECT_EQ(DataDictionary::GetWithDefault(dictionary.Get(), big, Int(7)), bigValue);
	// The value was stored as tarvo.Int64, yet a read with an Int default accepts it. The entry
	// before it was written by SetInt and is read in the same way.
	EXPECT_EQ(DataDictionary::GetWithDefault(dictionary.Get(), wide, Int(7)), -9);
	EXPECT_EQ(DataDictionary::GetWithDefault(dictionary.Get(), Interned(6), Int32(7)), 7);
	// A null dictionary is allowed here and behaves like a missing key.
	EXPECT_EQ(DataDictionary::GetWithDefault(nullptr, count, Int32(7)), 7);
	// Read after the two lookups that fell back to their default, so just the next call is
	// counted. That call asks for a UInt32 where an Int32 is stored, and gets the default instead
	// of a converted -4.
	const Int before = _handOver->_moves;
	EXPECT_EQ(DataDictionary::GetWithDefault(dictionary.Get(), count, UInt32(5)), 5u) << "another type gives the default";
	EXPECT_EQ(_handOver->_moves, before + 1) << "and leaves an error for the thread";
}

// Lets a Data hold a whole dictionary record as its value. Copying and hashing work on the
// contents, while ordering and one form of equality are refused with a stop message.
TEST_F(DataDictionaryTest, TheRecordTypeCopiesRecordsAndRefusesOrderAndPlainEquality)
{
	const DataType* type = GetDataDictionaryRecordType();
	EXPECT_STREQ(type->GetId().GetCString(), "tarvo.DataDictionaryDefaultBase");
	EXPECT_EQ(type->_size, 80);
	EXPECT_EQ(type->_flags, 0u);
	DataDictionaryReference dictionary = NewDictionary();
	PutInt32(dictionary.Get(), 1, 10);

	// Held by pointer in a Data: a private copy.
	Data held;
	ASSERT_EQ(held.Set(type, dictionary.Get()), nullptr);
	const auto* copy = static_cast<const DataDictionaryRecord*>(DataValue(held));
	ASSERT_NE(copy, dictionary.Get());
	EXPECT_EQ(ReadInt32(copy, 1), 10);
	// With 1 as the last argument the contents are compared, so the copy equals its source. The
	// same call with 0 is refused further down.
	EXPECT_TRUE(type->_operations.IsEqual(type, copy, dictionary.Get(), 1));
	EXPECT_EQ(type->_operations.GetHashCode(type, copy), dataDictionaryInterfaceTable.GetHashCode(dictionary.Get()));
	Data moved(std::move(held));
	// The raw pointer stays valid after the move, because the new holder now owns the very same
	// record. The checks below keep using it.
	EXPECT_EQ(DataValue(moved), copy) << "a move takes the pointer";

	// Three refused calls give three messages, in the order made. The boxed comparison refuses
	// even a box compared with itself, and Compare answers -2 for one record against itself, so
	// neither result says anything about the contents.
	const std::string stops = Capture([&] {
		EXPECT_FALSE(type->_operations.IsEqual(type, copy, dictionary.Get(), 0));
		EXPECT_FALSE(type->_operations.BoxIsEqual(type, moved.GetBox(), moved.GetBox(), 1));
		EXPECT_EQ(type->_operations.Compare(type, copy, copy), -2);
	});
	EXPECT_EQ(stops, "CRITICAL: Stop [datadictionary_impl(789)]\nCRITICAL: Stop [datadictionary_impl(789)]\nCRITICAL: Stop [compare(263)]\n");

	const ErrorMarker refused = type->_operations.ParseResourceTag(type, nullptr);
	EXPECT_TRUE(IsOfClass(refused, _notImplemented));
	EXPECT_EQ(Where(refused), "datatypefunctions:28");
	const CreatedValue created = type->_operations.Create(type);
	ASSERT_EQ(created._error, nullptr);
	EXPECT_EQ(static_cast<DataDictionaryRecord*>(created._value)->_mode, DICTIONARYMODE::EMPTY);
	dataDictionaryInterfaceTable.Free(static_cast<DataDictionaryRecord*>(created._value));

	Data empty;
	_allocator.FailNextAllocations(1);
	const ErrorMarker noMemory = empty.Set(type, dictionary.Get());
	EXPECT_TRUE(IsOfClass(noMemory, _outOfMemory));
	EXPECT_EQ(Where(noMemory), "resultbase:972");
	// Set needs memory for the private copy. When that is refused, the Data stays empty and holds
	// no half-made record.
	EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(DataDictionaryTest, AReferenceDescribesItsRecordAsOneMember)
{
	RecordingSerializer serializer;
	// The recorded elements are static and outlive a single serializer, so leftovers are cleared
	// before the count is checked.
	RecordingSerializer::elements.clear();
	EXPECT_EQ(dataDictionaryInterfaceTable.DescribeIO(static_cast<DataSerializeObject*>(serializer._object.Get())), nullptr);
	ASSERT_EQ(RecordingSerializer::elements.size(), 1u);
	const RecordingSerializer::Element& element = RecordingSerializer::elements[0];
	EXPECT_EQ(element._name, "_impl");
	EXPECT_EQ(element._type, GetDataDictionaryRecordType());
	EXPECT_EQ(element._offset, 0);
	EXPECT_EQ(element._access, nullptr);
	EXPECT_EQ(element._flags, 0u);
}

// An inner dictionary stored as a value is printed with the same statement, one level deeper. At
// outer level 1 its braces are indented by 1 space and its entries by 2.
TEST_F(DataDictionaryTest, NestedDictionariesPrintOneLevelDeeperAndKeysFollowTheIdFormat)
{
	DataDictionaryReference inner = NewDictionary();
	PutInt32(inner.Get(), 3, 30);
	DataDictionaryReference outer = NewDictionary();
	Data held;
	// Copies the inner record into the value, so the outer dictionary does not depend on the
	// reference above.
	ASSERT_EQ(held.Set(GetDataDictionaryRecordType(), inner.Get()), nullptr);
	Put(outer.Get(), Int32Value(15), held);
	struct Row
	{
		const char* _id;
		const char* _text;
	};
	// The "id" format reaches the keys at both levels but not the values: key 15 becomes 0000000f,
	// while the value 30 stays decimal.
	const Row rows[] = {
		{"x", "\n{\n <tarvo.Int32> 0000000f : <tarvo.DataDictionaryDefaultBase> \n {\n  <tarvo.Int32> 00000003 : <tarvo.Int32> 30\n }\n}"},
		// Without an "id" format the keys print in their plain form at every level.
		{nullptr, "\n{\n <tarvo.Int32> 15 : <tarvo.DataDictionaryDefaultBase> \n {\n  <tarvo.Int32> 3 : <tarvo.Int32> 30\n }\n}"},
	};
	for (const Row& row : rows)
	{
		FormatStatement* statement = nullptr;
		FormatStatement::Create(statement);
		CString* nice = CText("1");
		EXPECT_EQ(FormatStatement::Set(statement, "nice", nice), nullptr);
		ReleaseCStringRef(nice);
		if (row._id)
		{
			CString* id = CText(row._id);
			EXPECT_EQ(FormatStatement::Set(statement, "id", id), nullptr);
			ReleaseCStringRef(id);
		}
		EXPECT_EQ(Text(outer.Get(), statement), row._text) << (row._id ? row._id : "no id");
		FormatStatement::Free(statement);
	}
}

// Checks the operations that treat a reference as a value of its own type. Those for dictionaries
// look through the pointer at the record, while those for iterators refuse hashing, description
// and creation.
TEST_F(DataDictionaryTest, ReferenceTypesOfBothInterfaces)
{
	DataType dictionaryType{Id("tarvo.DataDictionaryInterface#1")};
	DataType iteratorType{Id("tarvo.DataDictionaryIteratorInterface#1")};
	FillDictionaryReferenceOperations(dictionaryType._operations);
	FillIteratorReferenceOperations(iteratorType._operations);
	for (DataType* type : {&dictionaryType, &iteratorType})
		type->InstallDefaultOperations();
	DataDictionaryReference first = NewDictionary();
	DataDictionaryReference second = NewDictionary();
	PutInt32(first.Get(), 1, 1);
	PutInt32(second.Get(), 1, 1);
	// The operations take the address of a reference and not the record itself, so these pointer
	// variables stand in for references and are passed by address.
	const DataDictionaryRecord* a = first.Get();
	const DataDictionaryRecord* b = second.Get();
	const DataDictionaryRecord* none = nullptr;
	const DataTypeOperations& ops = dictionaryType._operations;
	// The two references point to different records with equal entries, so this holds only because
	// the contents are compared.
	EXPECT_TRUE(ops.IsEqual(&dictionaryType, &a, &b, 1));
	EXPECT_TRUE(ops.IsEqual(&dictionaryType, &none, &none, 0));
	EXPECT_FALSE(ops.IsEqual(&dictionaryType, &a, &none, 0));
	EXPECT_EQ(ops.GetHashCode(&dictionaryType, &a), dataDictionaryInterfaceTable.GetHashCode(a));
	String* text = nullptr;
	EXPECT_EQ(Take(ops.ToString(text, &dictionaryType, &a, nullptr)), "<tarvo.Int32> 1 : <tarvo.Int32> 1");
	ops.AddReference(&dictionaryType, &a);
	// One reference counts 8, so 16 means two: the one held by the test and the one just added. It
	// is removed again at once to keep the count balanced.
	EXPECT_EQ(CountOf(a), 16u);
	ops.RemoveReference(&dictionaryType, &a);
	_allocator.FailNextAllocations(1);
	const CreatedValue refused = ops.Create(&dictionaryType);
	EXPECT_EQ(refused._value, nullptr);
	EXPECT_EQ(Where(refused._error), "resultbase:972");
	const CreatedValue created = ops.Create(&dictionaryType);
	ASSERT_NE(created._value, nullptr);
	// The location packs line and flags into one number, so the mask is needed before comparing.
	// It must be read right after the successful Create, because the allocator remembers just its
	// latest location.
	EXPECT_EQ(_allocator.GetLastLocation()->_lineAndFlags & SourceLocation::LINE_MASK, 232u);
	dataDictionaryInterfaceTable.Free(static_cast<DataDictionaryRecord*>(created._value));

	DataDictionaryIterator iterator;
	dataDictionaryInterfaceTable.InitIterator(a, &iterator, false);
	const DataDictionaryIterator* held = &iterator;
	const DataTypeOperations& iteratorOps = iteratorType._operations;
	EXPECT_TRUE(iteratorOps.IsEqual(&iteratorType, &held, &held, 0));
	char expected[64];
	// An iterator prints as its type name and its address in 16 upper-case hex digits. The address
	// changes between runs, so the expected text is built here.
	snprintf(expected, sizeof(expected), "tarvo.DataDictionaryIteratorInterface#1 0x%016llX", static_cast<unsigned long long>(reinterpret_cast<UInt>(held)));
	String* iteratorText = nullptr;
	EXPECT_EQ(Take(iteratorOps.ToString(iteratorText, &iteratorType, &held, nullptr)), expected);
	// An iterator has no hash: the call reports a stop and answers 0, and the message is captured
	// so that it can be compared.
	EXPECT_EQ(Capture([&] { EXPECT_EQ(iteratorOps.GetHashCode(&iteratorType, &held), 0u); }), "CRITICAL: Stop [compare(301)]\n");
	EXPECT_EQ(Where(iteratorOps.DescribeIO(&iteratorType, nullptr)), "datatypefunctions:23");
	EXPECT_EQ(Where(iteratorOps.Create(&iteratorType)._error), "datatypefunctions:227");
	dataDictionaryIteratorInterfaceTable.Destruct(&iterator);
	for (DataType* type : {&dictionaryType, &iteratorType})
		type->ReleaseOwnedData();
}

} // namespace
} // namespace tarvo::testing
