// Data descriptions through their client table: entries keyed by their
// identifier, misses, replacement, equality, text, clones, refused
// allocations, the member description and the entry map's access table.
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "datatypes/recordingserializer.h"
#include "dictionaries/dictionaryfixture.h"
#include "implementation/dictionaries/datadescriptionrecord.h"
#include "tarvo/datadescription.h"
#include "tarvo/id.h"
#include "tarvo/parametrictype.h"

namespace tarvo::testing
{
namespace
{

// Runs the data description functions against real dictionaries by calling them through the global
// client table, which the constructor fills and the destructor puts back. A test builds
// dictionaries with Entry, stores them in a description from NewDescription, and looks them up
// with Get or Found. Ownership is checked by comparing raw reference counts after each step, so
// the helpers must not leave references behind. The table and the identifier key are shared
// globals, which is why they are saved before being overwritten.
class DataDescriptionTest : public DictionaryFixture
{
protected:
	// The initializer list copies both globals before the body overwrites them, so the destructor
	// restores what was there before this test.
	DataDescriptionTest() : _savedDescriptions(dataDescriptionInterfaceTable), _savedKey(dataDescriptionIdentifierKey)
	{
		FillDataDescriptionTable(dataDescriptionInterfaceTable);
		static_cast<void>(InitDescriptionMapAccessTable()); // filled by the first test, kept for the others
		// Entry stores identifiers under this same global key, so it has to be set before a test
		// builds its first dictionary.
		dataDescriptionIdentifierKey = Key("tarvo.datadescriptionprops.identifier");
	}

	// The locals of a test body are gone before this runs, so their handles are released while the
	// filled table is still in place.
	~DataDescriptionTest() override
	{
		dataDescriptionIdentifierKey = _savedKey;
		dataDescriptionInterfaceTable = _savedDescriptions;
	}

	// Puts the new object straight into the handle's slot and then adds the reference by hand, so
	// that the handle owns one to give back. A failed allocation is recorded as a test failure and
	// yields an empty handle, without touching a count.
	static DataDescription NewDescription()
	{
		DataDescription description;
		*description.GetSlot() = dataDescriptionInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		EXPECT_NE(description.Get(), nullptr);
		if (description)
			AddReference(description.Get());
		return description;
	}

	// Interned keys print as their Id's text.
	static InternedId Key(const char* text)
	{
		// An InternedId points at its Id, so the Ids must outlive the test and never move. A deque
		// keeps its elements in place when it grows at the end; a vector would leave earlier keys
		// dangling. Each call adds another Id, even for a text used before.
		static std::deque<Id> ids;
		return InternedId{&ids.emplace_back(text)};
	}

	// A dictionary whose identifier is the value, with one more property.
	static DataDictionaryReference Entry(const Data& identifier, Int32 property = 0)
	{
		// The identifier may be an empty Data: the property is then put with an empty value, which
		// is a different case from a dictionary that was never given an identifier.
		DataDictionaryReference dictionary = NewDictionary();
		Put(dictionary.Get(), Value("tarvo.InternedId", dataDescriptionIdentifierKey), identifier);
		Put(dictionary.Get(), Value("tarvo.InternedId", PropertyKey()), Int32Value(property));
		return dictionary;
	}

	static InternedId PropertyKey()
	{
		// Made once, so that Entry and the tests that read the property back use the same Id
		// object rather than two with equal text.
		static const InternedId key = Key("tarvo.datadescriptionprops.unit");
		return key;
	}

	// The stored count moves in units of COUNT_STEP, so the division turns it into a number of
	// references: a raw value of 3 * COUNT_STEP gives 3. The pointer must be to a counted block,
	// because the header is located from it.
	static UInt References(const void* block) { return CountedBlockHeader::Of(block)->Count().load() / CountedBlockHeader::COUNT_STEP; }

	static std::string Text(const DataDescriptionObject* description) { return Take(dataDescriptionInterfaceTable.ToString(description, nullptr)); }

	// The entry under key, or null (with the error) when missing.
	static Result<DataDictionaryRecord*> Get(const DataDescription& description, const Data& key)
	{
		// A found entry comes with a reference of its own, which the caller has to release, as
		// Found does.
		return dataDescriptionInterfaceTable.GetEntry(description.Get(), key);
	}

	// Gives the entry back as a borrowed pointer, with the lookup's reference already released, so
	// that checks do not disturb the counts. The result is valid only while the description or
	// another handle holds the dictionary. A miss gives null.
	static DataDictionaryRecord* Found(const DataDescription& description, const Data& key)
	{
		const Result<DataDictionaryRecord*> found = Get(description, key);
		if (found._value)
			ReleaseDataDictionaryRef(found._value); // the description still holds it
		return found._error ? nullptr : found._value;
	}

private:
	DataDescriptionInterfaceTable _savedDescriptions;
	InternedId _savedKey;
};

TEST_F(DataDescriptionTest, ANewDescriptionIsEmptyAndMissesWithALocatedIllegalArgument)
{
	DataDescription description = NewDescription();
	EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(description.Get()), 0);
	const Result<DataDescriptionEntryArray> entries = dataDescriptionInterfaceTable.GetEntries(description.Get());
	EXPECT_EQ(entries._error, nullptr);
	EXPECT_EQ(entries._value.GetCount(), 0);
	EXPECT_EQ(Text(description.Get()), "{}");
	const Result<DataDictionaryRecord*> missing = Get(description, Int32Value(1));
	EXPECT_EQ(missing._value, nullptr);
	EXPECT_TRUE(IsOfClass(missing._error, _illegalArgument));
	EXPECT_EQ(Where(missing._error), "frameworks/kernel.framework/source/implementation/datadescription:63");
	// Erasing a missing key and resetting a description that has no entries must both be harmless.
	dataDescriptionInterfaceTable.EraseEntry(description.Get(), Int32Value(1));
	dataDescriptionInterfaceTable.Reset(description.Get());
	EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(description.Get()), 0);
}

TEST_F(DataDescriptionTest, EntriesAreFoundByAnEqualIdentifierOfTheSameType)
{
	// Stored and asked values come from separate functions, so a row builds two independent Data
	// values and a hit can only come from comparing content, not from sharing one object.
	struct Row
	{
		const char* _name;
		Data (*_stored)();
		Data (*_asked)();
		Bool _found;
	};
	// The type counts as well as the value: an Int32 7 is not found by the Id "7". An empty
	// identifier is a usable key, matched by an empty key but not by an Int32 of 0.
	const Row rows[] = {
		{"Int32 by equal Int32", [] { return Int32Value(7); }, [] { return Int32Value(7); }, true},
		{"Int32 by other Int32", [] { return Int32Value(7); }, [] { return Int32Value(8); }, false},
		{"Int32 by Id of its digits", [] { return Int32Value(7); }, [] { return Value("tarvo.Id", Id("7")); }, false},
		{"Id by equal Id", [] { return Value("tarvo.Id", Id("volume")); }, [] { return Value("tarvo.Id", Id("volume")); }, true},
		{"empty identifier by empty key", [] { return Data(); }, [] { return Data(); }, true},
		{"empty identifier by Int32", [] { return Data(); }, [] { return Int32Value(0); }, false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._name);
		DataDescription description = NewDescription();
		DataDictionaryReference entry = Entry(row._stored());
		// Taken before storing, so the checks below measure just the reference that the
		// description adds and later drops.
		const UInt before = References(entry.Get());
		EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), entry.Get()), nullptr);
		EXPECT_EQ(References(entry.Get()), before + 1);
		EXPECT_EQ(Found(description, row._asked()), row._found ? entry.Get() : nullptr);
		// Erasing by the asked key removes exactly what it finds.
		dataDescriptionInterfaceTable.EraseEntry(description.Get(), row._asked());
		EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(description.Get()), row._found ? 0 : 1);
		// An erase that misses must leave the description's reference alone, hence one more than
		// before in the rows that are not found.
		EXPECT_EQ(References(entry.Get()), row._found ? before : before + 1);
	}
}

TEST_F(DataDescriptionTest, AnEqualIdentifierReplacesTheDictionaryAndTheSameOneChangesNothing)
{
	DataDescription description = NewDescription();
	DataDictionaryReference first = Entry(Int32Value(1), 10);
	DataDictionaryReference second = Entry(Int32Value(1), 20);
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), first.Get()), nullptr);
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), second.Get()), nullptr);
	EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(description.Get()), 1);
	EXPECT_EQ(Found(description, Int32Value(1)), second.Get());
	// Replacing drops the description's reference to the old dictionary, leaving the test's handle
	// as its one owner; the new one is held by both its handle and the description.
	EXPECT_EQ(References(first.Get()), 1u);
	EXPECT_EQ(References(second.Get()), 2u);
	// The description's reference is the only other one: storing it again must not drop it.
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), second.Get()), nullptr);
	EXPECT_EQ(References(second.Get()), 2u);
	// From here the description alone keeps the dictionary alive. Storing the borrowed pointer
	// again would free it midway if the old reference were released before the new one was taken.
	second.Reset();
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), Found(description, Int32Value(1))), nullptr);
	DataDictionaryRecord* stored = Found(description, Int32Value(1));
	ASSERT_NE(stored, nullptr);
	EXPECT_EQ(References(stored), 1u);
	// Reading 20 back shows that the surviving block is intact and is the second dictionary, since
	// the first carried 10.
	EXPECT_EQ(Read<Int32>(stored, Value("tarvo.InternedId", PropertyKey()), "tarvo.Int32"), 20);
}

TEST_F(DataDescriptionTest, ADictionaryWithoutIdentifierIsRefusedAndChangesNothing)
{
	DataDescription description = NewDescription();
	DataDictionaryReference kept = Entry(Int32Value(1));
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), kept.Get()), nullptr);
	DataDictionaryReference anonymous = NewDictionary();
	Put(anonymous.Get(), Value("tarvo.InternedId", PropertyKey()), Int32Value(1));
	DataDictionaryReference empty = NewDictionary();
	// For the null row, the default object of the dictionary binding is an empty dictionary, which
	// has no identifier either. The previous default is put back at the end of the test.
	const void* savedDefault = std::exchange(dataDictionaryInterfaceBinding._defaultObject, empty.Get());
	// The cast gives both list elements the same pointer type, which the loop needs to deduce its
	// initializer list.
	for (DataDictionaryRecord* refused : {anonymous.Get(), static_cast<DataDictionaryRecord*>(nullptr)})
	{
		SCOPED_TRACE(refused ? "no identifier" : "null");
		const ErrorMarker error = dataDescriptionInterfaceTable.SetEntry(description.Get(), refused);
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(*error, DictionaryNotFoundError()) << "the shared not-found error";
		EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(description.Get()), 1);
		EXPECT_EQ(Found(description, Int32Value(1)), kept.Get());
	}
	// A refused dictionary must not be retained: the test's handle is still its single owner.
	EXPECT_EQ(References(anonymous.Get()), 1u);
	dataDictionaryInterfaceBinding._defaultObject = const_cast<void*>(savedDefault);
}

// Only the first request is refused: the error itself can still be made.
TEST_F(DataDescriptionTest, RefusedAllocationsLeaveTheEntriesThatWereThere)
{
	DataDescription description = NewDescription();
	DataDictionaryReference first = Entry(Int32Value(1));
	DataDictionaryReference second = Entry(Int32Value(2));
	// The first table, then a node.
	_allocator.FailNextAllocations(1);
	// With no table yet, the first request is the one for the table, and its failure is reported
	// from "hashmap:930". The retry below succeeds and leaves a table behind, so for the second
	// dictionary the first request is for a node and fails at "hashmap:950".
	ErrorMarker error = dataDescriptionInterfaceTable.SetEntry(description.Get(), first.Get());
	EXPECT_TRUE(IsOfClass(error, _outOfMemory));
	EXPECT_EQ(Where(error), "hashmap:930");
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), first.Get()), nullptr);
	_allocator.FailNextAllocations(1);
	error = dataDescriptionInterfaceTable.SetEntry(description.Get(), second.Get());
	EXPECT_EQ(Where(error), "hashmap:950");
	EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(description.Get()), 1);
	EXPECT_EQ(References(second.Get()), 1u);
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), second.Get()), nullptr);

	// Clone: the block, the tables or either node; nothing it took stays taken.
	for (Int successes = 0; successes < 5; ++successes)
	{
		SCOPED_TRACE(successes);
		_allocator.FailAllocationsAfter(successes);
		EXPECT_EQ(dataDescriptionInterfaceTable.Clone(TARVO_SOURCE_LOCATION, description.Get()), nullptr);
		_allocator.StopFailing();
		EXPECT_EQ(References(first.Get()), 2u);
		EXPECT_EQ(References(second.Get()), 2u);
	}
	// GetEntries: the array's buffer.
	_allocator.FailNextAllocations(1);
	const Result<DataDescriptionEntryArray> entries = dataDescriptionInterfaceTable.GetEntries(description.Get());
	EXPECT_TRUE(IsOfClass(entries._error, _outOfMemory));
	EXPECT_EQ(entries._value.GetCount(), 0);
	EXPECT_EQ(References(first.Get()), 2u);
	EXPECT_EQ(References(second.Get()), 2u);
}

TEST_F(DataDescriptionTest, ResetFreesTheTableAndTheNextEntryBuildsANewOne)
{
	DataDescription description = NewDescription();
	DataDictionaryReference first = Entry(Int32Value(1));
	DataDictionaryReference second = Entry(Int32Value(2));
	// Counted after the description and dictionaries exist but before anything is stored, so that
	// the table and nodes are the difference that Reset has to remove.
	const Int live = _allocator.GetLiveBlockCount();
	ASSERT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), first.Get()), nullptr);
	ASSERT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), second.Get()), nullptr);
	dataDescriptionInterfaceTable.Reset(description.Get());
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "the entries and the tables are gone";
	EXPECT_EQ(References(first.Get()), 1u);
	EXPECT_EQ(Found(description, Int32Value(1)), nullptr);

	// The first table again, then a node.
	_allocator.FailNextAllocations(1);
	// The location proves that Reset released the table: had it been kept, the first refused
	// request would have been for a node, at "hashmap:950".
	EXPECT_EQ(Where(dataDescriptionInterfaceTable.SetEntry(description.Get(), second.Get())), "hashmap:930");
	ASSERT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), second.Get()), nullptr);
	EXPECT_EQ(dataDescriptionInterfaceTable.GetEntryCount(description.Get()), 1);
	EXPECT_EQ(Found(description, Int32Value(2)), second.Get());
	EXPECT_EQ(Found(description, Int32Value(1)), nullptr);
}

TEST_F(DataDescriptionTest, GetEntriesGrowsItsArrayAndAFailedGrowthReleasesWhatItTook)
{
	DataDescription description = NewDescription();
	std::vector<DataDictionaryReference> dictionaries;
	// Enough entries that the result array cannot stay in its first buffer, which the refused
	// growth further down depends on.
	for (Int32 identifier = 0; identifier < 40; ++identifier)
	{
		dictionaries.push_back(Entry(Int32Value(identifier)));
		ASSERT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), dictionaries.back().Get()), nullptr);
	}
	Result<DataDescriptionEntryArray> entries = dataDescriptionInterfaceTable.GetEntries(description.Get());
	ASSERT_EQ(entries._error, nullptr);
	ASSERT_EQ(entries._value.GetCount(), 40);
	// A set drops duplicates, so 40 distinct pointers out of 40 entries mean that none was
	// returned twice.
	std::set<DataDictionaryRecord*> got(entries._value.begin(), entries._value.end());
	EXPECT_EQ(got.size(), 40u);
	for (const DataDictionaryReference& dictionary : dictionaries)
	{
		EXPECT_TRUE(got.count(dictionary.Get())) << "every entry once";
		// Three owners: the test's handle, the description and the returned array.
		EXPECT_EQ(References(dictionary.Get()), 3u);
	}
	// The array holds plain pointers, so the caller releases the reference that came with each one
	// before freeing the buffer.
	for (DataDictionaryRecord* entry : entries._value)
		ReleaseDataDictionaryRef(entry);
	entries._value.Free();

	// A refusal when the array grows after some entries were taken.
	_allocator.FailOneAllocationAfter(1);
	// The first buffer is granted and the next request refused, at a point where references for
	// the entries already copied have been taken. Counts of 2 afterwards show that those were
	// returned, and the result is empty rather than partly filled.
	const Result<DataDescriptionEntryArray> failed = dataDescriptionInterfaceTable.GetEntries(description.Get());
	_allocator.StopFailing();
	EXPECT_TRUE(IsOfClass(failed._error, _outOfMemory));
	EXPECT_EQ(failed._value.GetCount(), 0);
	for (const DataDictionaryReference& dictionary : dictionaries)
		EXPECT_EQ(References(dictionary.Get()), 2u);
}

TEST_F(DataDescriptionTest, CloneAndGetEntriesShareTheDictionaries)
{
	DataDescription description = NewDescription();
	DataDictionaryReference first = Entry(Int32Value(1));
	DataDictionaryReference second = Entry(Value("tarvo.Id", Id("two")));
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), first.Get()), nullptr);
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), second.Get()), nullptr);

	DataDescription clone;
	*clone.GetSlot() = dataDescriptionInterfaceTable.Clone(TARVO_SOURCE_LOCATION, description.Get());
	ASSERT_NE(clone.Get(), nullptr);
	AddReference(clone.Get());
	// The clone holds the same dictionary objects and not copies, so each gains one reference:
	// handle, description and clone. The array taken below makes it four.
	EXPECT_EQ(References(first.Get()), 3u);
	EXPECT_EQ(Found(clone, Int32Value(1)), first.Get());
	EXPECT_EQ(Found(clone, Value("tarvo.Id", Id("two"))), second.Get());
	EXPECT_EQ(Text(clone.Get()), Text(description.Get()));

	Result<DataDescriptionEntryArray> entries = dataDescriptionInterfaceTable.GetEntries(description.Get());
	ASSERT_EQ(entries._error, nullptr);
	ASSERT_EQ(entries._value.GetCount(), 2);
	std::set<DataDictionaryRecord*> got(entries._value.begin(), entries._value.end());
	EXPECT_EQ(got, (std::set<DataDictionaryRecord*>{first.Get(), second.Get()}));
	EXPECT_EQ(References(first.Get()), 4u);
	for (DataDictionaryRecord* entry : entries._value)
		ReleaseDataDictionaryRef(entry);
	clone.Reset();
	EXPECT_EQ(References(first.Get()), 2u);
	EXPECT_EQ(References(second.Get()), 2u);
}

TEST_F(DataDescriptionTest, EqualityMatchesKeysThenComparesDictionariesUnlessTheyAreTheSame)
{
	// The replacement comparison has to be a plain function pointer, so its lambda cannot capture;
	// the counters and the real function are static to be reachable from it.
	static Int comparisons = 0;
	static Int32 lastMode = -1;
	static decltype(dataDictionaryInterfaceTable.IsEqual) realCompare;
	realCompare = dataDictionaryInterfaceTable.IsEqual;
	// Counts the call and notes its mode, then forwards to the real comparison, so the results
	// stay genuine while showing whether dictionaries were compared at all.
	dataDictionaryInterfaceTable.IsEqual = [](const DataDictionaryRecord* a, const DataDictionaryRecord* b, Int32 mode) -> Bool {
		++comparisons;
		lastMode = mode;
		return realCompare(a, b, mode);
	};
	DataDictionaryReference one = Entry(Int32Value(1), 5);
	DataDictionaryReference sameAsOne = Entry(Int32Value(1), 5);
	DataDictionaryReference otherProperty = Entry(Int32Value(1), 6);
	DataDictionaryReference two = Entry(Int32Value(2), 5);
	const auto make = [](std::initializer_list<DataDictionaryRecord*> dictionaries) {
		DataDescription description = NewDescription();
		for (DataDictionaryRecord* dictionary : dictionaries)
			EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), dictionary), nullptr);
		return description;
	};
	struct Row
	{
		const char* _name;
		DataDescription _a;
		DataDescription _b;
		Int32 _mode;
		Bool _equal;
		Int _comparisons;
		Int32 _comparedMode;
	};
	// The last two columns are the expected number of dictionary comparisons and the mode they
	// received, with -1 for no call. Differing counts or keys settle the result without one. In
	// mode 0 a shared dictionary object is taken as equal unseen, while mode 1 compares it all the
	// same. Mode 3 reaches the dictionary comparison as 0: both sides have key 1 but distinct
	// objects, so there is one call, with mode 0.
	Row rows[] = {
		{"empty and null", make({}), DataDescription(), 0, true, 0, -1},
		{"one entry and null", make({one.Get()}), DataDescription(), 0, false, 0, -1},
		{"same dictionary object", make({one.Get()}), make({one.Get()}), 0, true, 0, -1},
		{"same dictionary object, mode 1", make({one.Get()}), make({one.Get()}), 1, true, 1, 1},
		{"equal dictionaries", make({one.Get()}), make({sameAsOne.Get()}), 0, true, 1, 0},
		{"other mode passed as 0", make({one.Get()}), make({sameAsOne.Get()}), 3, true, 1, 0},
		{"one property differs", make({one.Get()}), make({otherProperty.Get()}), 0, false, 1, 0},
		{"other key", make({one.Get()}), make({two.Get()}), 0, false, 0, -1},
		{"other count", make({one.Get()}), make({one.Get(), two.Get()}), 0, false, 0, -1},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row._name);
		comparisons = 0;
		lastMode = -1;
		EXPECT_EQ(dataDescriptionInterfaceTable.IsEqual(row._a.Get(), row._b.Get(), row._mode), row._equal);
		EXPECT_EQ(comparisons, row._comparisons);
		EXPECT_EQ(lastMode, row._comparedMode);
	}
}

TEST_F(DataDescriptionTest, TheTextListsKeyArrowDictionaryWithoutBlanks)
{
	DataDescription description = NewDescription();
	DataDictionaryReference one = Entry(Int32Value(1), 5);
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), one.Get()), nullptr);
	const Int32 key = 1;
	// The expected text is put together from the formatters of the key type and the dictionary, so
	// the test fixes just the braces, arrow and comma. The calls are qualified because this
	// fixture's own Text hides the inherited ones.
	EXPECT_EQ(Text(description.Get()), "{" + BuiltinTypesFixture::Text(Type("tarvo.Int32"), &key) + "->" + DictionaryFixture::Text(one.Get()) + "}");
	// A second entry joins with a comma, in the map's order.
	DataDictionaryReference two = Entry(Int32Value(2), 6);
	EXPECT_EQ(dataDescriptionInterfaceTable.SetEntry(description.Get(), two.Get()), nullptr);
	const Int32 otherKey = 2;
	const std::string first = BuiltinTypesFixture::Text(Type("tarvo.Int32"), &key) + "->" + DictionaryFixture::Text(one.Get());
	const std::string second = BuiltinTypesFixture::Text(Type("tarvo.Int32"), &otherKey) + "->" + DictionaryFixture::Text(two.Get());
	const std::string text = Text(description.Get());
	// The map's order is not part of the contract, so either sequence is accepted.
	EXPECT_TRUE(text == "{" + first + "," + second + "}" || text == "{" + second + "," + first + "}") << text;
}

TEST_F(DataDescriptionTest, DescribeIODeclaresTheEntryMapThenItsKeyType)
{
	RecordingSerializer serializer;
	const DataType* cow = GetCOWReferenceType(static_cast<const DataType*>(dataDictionaryInterfaceBinding._referenceDataType));
	// Both members carry the same name: the first describes the map by its value type and access
	// function, the second gives the key type and has no access function.
	const RecordingSerializer::Element expected[] = {
		{"_entries", cow, 0, reinterpret_cast<const void*>(&AccessDescriptionMap), 0x400, 0, 0, true},
		{"_entries", Type("tarvo.Data"), 0, nullptr, 0x400, 0, 0, true},
	};
	RecordingSerializer::Restart();
	EXPECT_EQ(dataDescriptionInterfaceTable.DescribeIO(reinterpret_cast<DataSerializeObject*>(serializer._object.Get())), nullptr);
	ASSERT_EQ(RecordingSerializer::elements.size(), std::size(expected));
	for (size_t i = 0; i < std::size(expected); ++i)
	{
		SCOPED_TRACE(i);
		const RecordingSerializer::Element& got = RecordingSerializer::elements[i];
		EXPECT_EQ(got._name, expected[i]._name);
		EXPECT_EQ(got._type, expected[i]._type);
		EXPECT_EQ(got._offset, expected[i]._offset);
		EXPECT_EQ(got._access, expected[i]._access);
		EXPECT_EQ(got._flags, expected[i]._flags);
	}
	// A refused first member ends the description with its error.
	RecordingSerializer::Restart(0);
	// The recorder now refuses from its first element. That element is still recorded, but the key
	// type must not follow, and the recorder's own error has to come back unchanged, hence the
	// comparison by address.
	EXPECT_EQ(dataDescriptionInterfaceTable.DescribeIO(reinterpret_cast<DataSerializeObject*>(serializer._object.Get())), &RecordingSerializer::failure);
	EXPECT_EQ(RecordingSerializer::elements.size(), 1u);
	// The recorder's state is static, so the refusal is cleared before another test uses it.
	RecordingSerializer::Restart();
}

TEST_F(DataDescriptionTest, TheEntryMapTableFillsPrintsAndCountsTheDescription)
{
	DataDescription description = NewDescription();
	MapAccess access{};
	// Binds the access object to the description's own map, so that changes made through the table
	// are seen by the description's functions and the other way round.
	AccessDescriptionMap(&description.Get()->_entries, &access);
	const MapAccessTable& table = *access._table;
	EXPECT_EQ(table.GetKeyType(&access), Type("tarvo.Data"));
	EXPECT_EQ(table.GetMemoryUsage(&access), 16);

	// A new entry's value is a null dictionary, printed as such.
	Data key = Int32Value(3);
	Bool created = false;
	const MapInsertion inserted = table.InsertMove(&access, &key, created);
	ASSERT_EQ(inserted._error, nullptr);
	EXPECT_TRUE(created);
	// The key was moved into the map, which leaves the caller's Data empty; it cannot be used for
	// a later lookup.
	EXPECT_TRUE(key.IsEmpty());
	ASSERT_NE(inserted._value, nullptr);
	EXPECT_EQ(static_cast<DataDictionaryReference*>(inserted._value)->Get(), nullptr);
	EXPECT_EQ(Text(description.Get()), "{" + BuiltinTypesFixture::Text(Type("tarvo.Int32"), DataValue(Int32Value(3))) + "->nullptr}");
	String* text = nullptr;
	EXPECT_EQ(Take(table.ToString(text, &access, nullptr)), Text(description.Get()));

	// Filled through the table, the entry is what GetEntry finds.
	DataDictionaryReference entry = Entry(Int32Value(3));
	*static_cast<DataDictionaryReference*>(inserted._value) = entry;
	EXPECT_EQ(Found(description, Int32Value(3)), entry.Get());
	// The empty map reported 16; with one entry the total is 16 + 1536 + 40 = 1592.
	EXPECT_EQ(table.GetMemoryUsage(&access), 16 + 24 * 64 + 40);

	// Copying maps shares the dictionaries; erasing releases them.
	DataDescription other = NewDescription();
	MapAccess otherAccess{};
	AccessDescriptionMap(&other.Get()->_entries, &otherAccess);
	EXPECT_EQ(table.CopyFrom(&otherAccess, &access), nullptr);
	// The handle and the two maps each hold one reference. Erasing from the copy drops its share
	// and leaves the original entry in place.
	EXPECT_EQ(References(entry.Get()), 3u);
	const Data asked = Int32Value(3);
	EXPECT_TRUE(table.Erase(&otherAccess, &asked));
	EXPECT_EQ(References(entry.Get()), 2u);
}

} // namespace
} // namespace tarvo::testing
