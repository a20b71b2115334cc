/*
 * Checks the AddConversionTest functions, which pack a source location, conversion sets, a flag
 * and optional source and comparison data into a dictionary and append it to a list. Doubles stand
 * in for the dictionary interface and the array type, so each stored entry is recorded as a key
 * with a readable text, and a chosen step can be made to fail. The tests compare these records,
 * the returned error and the list's length. Their lists are locals, so they let go of their
 * dictionaries while the doubles are still in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arraytypedouble.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/streamconversiontest.h"

namespace tarvo
{
namespace
{

using datatypetest::ArrayTypeDouble;
using datatypetest::DataTypeFixture;
using datatypetest::DeclarationBinder;
using datatypetest::MakeTypedRecord;

// Dictionaries as counted blocks; SetData records each entry with a text of its value.
class DictionaryDouble
{
public:
	// The table is copied before its slots are replaced, and the destructor puts all of it back,
	// which also removes the wrapper that TrackElementTypes lays over SetData. The lambdas can't
	// capture and find the object through _current, so only one double can be in use at a time.
	DictionaryDouble() : _saved(dataDictionaryInterfaceTable)
	{
		_current = this;
		dataDictionaryInterfaceTable.Alloc = [](const SourceLocation*) -> DataDictionaryRecord* {
			return _current->_failAlloc ? nullptr : static_cast<DataDictionaryRecord*>(systemMethodTable.Alloc(8, nullptr));
		};
		dataDictionaryInterfaceTable.Free = [](DataDictionaryRecord* dictionary) { systemMethodTable.Free(dictionary); };
		dataDictionaryInterfaceTable.SetData = [](DataDictionaryRecord* dictionary, const Data& key, const Data& value) -> ErrorMarker {
			// The key's entry can be read as text only because a KeyBinder has pointed it at a
			// string literal.
			const InternedId* id = static_cast<const InternedId*>(key.GetTypedPtr(key.GetType()));
			_current->_entries.push_back({dictionary, static_cast<const char*>(id->_entry), _current->TextOf(value)});
			// The entry is recorded before the failure is decided, so a failing step counts
			// itself: with _failingEntry = 3 the third call fails and leaves three entries. The
			// size is at least 1 here, so the default of 0 never matches.
			return _current->_entries.size() == _current->_failingEntry ? &_current->_failure : nullptr;
		};
	}
	~DictionaryDouble() { dataDictionaryInterfaceTable = _saved; }

	struct Entry
	{
		DataDictionaryRecord* _dictionary;
		std::string _key;
		std::string _value;
	};

	// Types are told apart by the addresses of the records that the fixture hands over. An unknown
	// type gives "?", and an array gives plain "array" until TrackElementTypes has supplied an
	// element type.
	std::string TextOf(const Data& value) const
	{
		if (value.GetType() == _locationType)
		{
			const auto* location = static_cast<const SourceLocation*>(value.GetTypedPtr(_locationType));
			return std::string(location->_file) + ":" + std::to_string(location->GetLine());
		}
		if (value.GetType() == _boolType)
			return *static_cast<const Bool*>(value.GetTypedPtr(_boolType)) ? "true" : "false";
		if (value.GetType() != _arrayType)
			return "?";
		if (!_lastElementType)
			return "array";
		// Characters are joined as they are, while numbers and set names each end in a semicolon:
		// 97 and 98 give "tarvo.UInt32{97;98;}". Elements that are neither Char nor UInt32 are
		// read as ConversionTestSet, so a further element type needs its own branch.
		std::string text = std::string(_lastElementType->GetId().GetCString()) + "{";
		if (_lastElementType == _charType)
			for (Char c : ArrayTypeDouble::ArrayOf<Char>(value))
				text += c;
		else if (_lastElementType == _uint32Type)
			for (UInt32 c : ArrayTypeDouble::ArrayOf<UInt32>(value))
				text += std::to_string(c) + ";";
		else
			for (const ConversionTestSet& set : ArrayTypeDouble::ArrayOf<ConversionTestSet>(value))
				text += std::string(set._conversion.GetCString()) + ";";
		return text + "}";
	}

	Bool _failAlloc = false;
	// Which SetData call returns the error, counted from 1 since _entries was last cleared; 0 lets
	// them all succeed.
	size_t _failingEntry = 0;
	ErrorInterface* _failure = nullptr;
	std::vector<Entry> _entries;
	const DataType* _locationType = nullptr;
	const DataType* _boolType = nullptr;
	const DataType* _arrayType = nullptr;
	const DataType* _charType = nullptr;
	const DataType* _uint32Type = nullptr;
	const DataType* _lastElementType = nullptr;

private:
	static inline DictionaryDouble* _current = nullptr;
	DataDictionaryInterfaceTable _saved;
};

// Keys whose entries are their own texts.
class KeyBinder
{
public:
	// Only the pointer is stored, so the text has to outlive the binding. The previous entry comes
	// back in the destructor.
	KeyBinder(InternedId& key, const char* text) : _key(key), _saved(key._entry) { key._entry = text; }
	~KeyBinder() { _key._entry = _saved; }

private:
	InternedId& _key;
	const void* _saved;
};

class ConversionTestBuilderTest : public DataTypeFixture
{
protected:
	ConversionTestBuilderTest()
	{
		MakeTypedRecord<InternedId>(_internedId, "tarvo.InternedId", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<SourceLocation>(_location, "tarvo.SourceLocation");
		MakeTypedRecord<Bool>(_bool, "tarvo.Bool", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<Char>(_char, "tarvo.Char", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<UInt32>(_uint32, "tarvo.UInt32", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<ConversionTestSet>(_set, "tarvo.ConversionTestSet");
		_dictionaries._locationType = &_location;
		_dictionaries._boolType = &_bool;
		_dictionaries._arrayType = &_arrays._reference;
		_dictionaries._charType = &_char;
		_dictionaries._uint32Type = &_uint32;
		_setEntries[0]._conversion = Id("hex.enc");
		_setEntries[1]._conversion = Id("hex.dec");
	}

	// The element type of the array made last, seen when its value is stored.
	void TrackElementTypes()
	{
		// An array value shows just the common array type, so its element type is known only from
		// the array made last. The wrapper copies that before the recorder runs, which is right as
		// long as the builder stores each array before making the next.
		_current = this;
		_savedSetData = dataDictionaryInterfaceTable.SetData;
		dataDictionaryInterfaceTable.SetData = [](DataDictionaryRecord* dictionary, const Data& key, const Data& value) -> ErrorMarker {
			_current->_dictionaries._lastElementType = _current->_arrays._lastElementType;
			return _current->_savedSetData(dictionary, key, value);
		};
	}

	std::vector<std::string> Keys() const
	{
		std::vector<std::string> keys;
		for (const auto& entry : _dictionaries._entries)
			keys.push_back(entry._key);
		return keys;
	}

	ConstBlock<ConversionTestSet> Sets() const { return {_setEntries, 2}; }

	static inline ConversionTestBuilderTest* _current = nullptr;
	decltype(dataDictionaryInterfaceTable.SetData) _savedSetData = nullptr;
	// Declared ahead of _bindings, which refer to these records. Members are destroyed in reverse
	// order, so the bindings go first.
	DataType _internedId, _location, _bool, _char, _uint32, _set;
	ArrayTypeDouble _arrays;
	DictionaryDouble _dictionaries;
	DeclarationBinder _bindings[6] = {{internedIdDataType, &_internedId}, {sourceLocationDataType, &_location}, {boolDataType, &_bool},
		{charDataType, &_char}, {uint32DataType, &_uint32}, {conversionTestSetDataType, &_set}};
	KeyBinder _keys[5] = {{conversionTestSourceLocationKey, "sourcelocation"}, {conversionTestSetKey, "conversiontestset"},
		{conversionTestSourceDataKey, "srcdata"}, {conversionTestCompareDataKey, "comparedata"},
		{conversionTestForbidSourceDuplicationKey, "forbidsourceduplication"}};
	ConversionTestSet _setEntries[2];
	const SourceLocation _here{"codec.cpp", 31, nullptr};
};

TEST_F(ConversionTestBuilderTest, CaseHoldsEveryEntryInOrderAndJoinsTheList)
{
	TrackElementTypes();
	ConversionTestList tests;
	const Char source[] = {'a', 'b'};
	const UInt32 compare[] = {97, 98};
	ASSERT_EQ(AddConversionTest8To32(_here, tests, Sets(), {source, 2}, {compare, 2}, true), nullptr);
	ASSERT_EQ(tests.GetCount(), 1);
	EXPECT_EQ(Keys(), (std::vector<std::string>{"sourcelocation", "conversiontestset", "forbidsourceduplication", "srcdata", "comparedata"}));
	for (const auto& entry : _dictionaries._entries)
		EXPECT_EQ(entry._dictionary, tests[0].Get());
	EXPECT_EQ(_dictionaries._entries[0]._value, "codec.cpp:31");
	EXPECT_EQ(_dictionaries._entries[1]._value, "tarvo.ConversionTestSet{hex.enc;hex.dec;}");
	EXPECT_EQ(_dictionaries._entries[2]._value, "true");
	EXPECT_EQ(_dictionaries._entries[3]._value, "tarvo.Char{ab}");
	EXPECT_EQ(_dictionaries._entries[4]._value, "tarvo.UInt32{97;98;}");
	// The list holds the one reference left.
	EXPECT_TRUE(HasOneOwner(tests[0].Get()));
}

TEST_F(ConversionTestBuilderTest, EmptyBlocksStoreNoEntryAndEachWidthItsElementType)
{
	TrackElementTypes();
	const Char chars[] = {'z'};
	const UInt32 wide[] = {7};
	using Builder = ErrorMarker (*)(ConversionTestList&, const ConstBlock<ConversionTestSet>&, const SourceLocation&,
		const Char*, const UInt32*, Int, Int);
	// The builders differ in their block types, so each lambda is given both pointers and uses
	// what it needs. The counts are 0 or 1, so the same number serves as block length and as the
	// expected number of entries under that key.
	const struct
	{
		const char* _name;
		Int _sourceCount;
		Int _compareCount;
		Builder _build;
		// The last two recorded values. An empty block stores nothing, so with both empty these
		// are the sets and the flag, and with one empty the flag and the other block's data.
		std::vector<std::string> _lastValues;
	} cases[] = {
		{"8 to 8, empty source", 0, 1,
			[](ConversionTestList& tests, const ConstBlock<ConversionTestSet>& sets, const SourceLocation& here, const Char* c,
				const UInt32*, Int s, Int k) { return AddConversionTest8To8(here, tests, sets, {c, s}, {c, k}, false); },
			{"false", "tarvo.Char{z}"}},
		{"32 to 8, empty compare", 1, 0,
			[](ConversionTestList& tests, const ConstBlock<ConversionTestSet>& sets, const SourceLocation& here, const Char* c,
				const UInt32* w, Int s, Int k) { return AddConversionTest32To8(here, tests, sets, {w, s}, {c, k}, false); },
			{"false", "tarvo.UInt32{7;}"}},
		{"8 to 32, both empty", 0, 0,
			[](ConversionTestList& tests, const ConstBlock<ConversionTestSet>& sets, const SourceLocation& here, const Char* c,
				const UInt32* w, Int s, Int k) { return AddConversionTest8To32(here, tests, sets, {c, s}, {w, k}, false); },
			{"tarvo.ConversionTestSet{hex.enc;hex.dec;}", "false"}},
		{"32 to 32", 1, 1,
			[](ConversionTestList& tests, const ConstBlock<ConversionTestSet>& sets, const SourceLocation& here, const Char*,
				const UInt32* w, Int s, Int k) { return AddConversionTest32To32(here, tests, sets, {w, s}, {w, k}, false); },
			{"tarvo.UInt32{7;}", "tarvo.UInt32{7;}"}},
	};
	for (const auto& c : cases)
	{
		_dictionaries._entries.clear();
		ConversionTestList tests;
		ASSERT_EQ(c._build(tests, Sets(), _here, chars, wide, c._sourceCount, c._compareCount), nullptr) << c._name;
		EXPECT_EQ(tests.GetCount(), 1) << c._name;
		const std::vector<std::string> keys = Keys();
		EXPECT_EQ(std::count(keys.begin(), keys.end(), "srcdata"), c._sourceCount) << c._name;
		EXPECT_EQ(std::count(keys.begin(), keys.end(), "comparedata"), c._compareCount) << c._name;
		// The subtraction n - 2 below would wrap round with fewer than two entries.
		ASSERT_GE(_dictionaries._entries.size(), 2u) << c._name;
		const size_t n = _dictionaries._entries.size();
		EXPECT_EQ((std::vector<std::string>{_dictionaries._entries[n - 2]._value, _dictionaries._entries[n - 1]._value}), c._lastValues) << c._name;
	}
}

TEST_F(ConversionTestBuilderTest, FirstFailingStepIsReturnedAndTheListIsUnchanged)
{
	const Char source[] = {'a'};
	// Non-empty source and comparison data make five steps, and each fails once. With failing = 4
	// the source data can't be stored, so four entries are recorded and "comparedata" is never
	// tried.
	for (size_t failing = 1; failing <= 5; ++failing)
	{
		_dictionaries._entries.clear();
		_dictionaries._failingEntry = failing;
		ConversionTestList tests;
		EXPECT_EQ(AddConversionTest8To8(_here, tests, Sets(), {source, 1}, {source, 1}, false), &_dictionaries._failure) << failing;
		EXPECT_EQ(_dictionaries._entries.size(), failing) << "no step after the failing one";
		EXPECT_EQ(tests.GetCount(), 0) << failing;
	}
}

TEST_F(ConversionTestBuilderTest, WithoutADictionaryTheNullReturnError)
{
	// A null dictionary has to stop the builder before its first SetData call, hence no entries.
	_dictionaries._failAlloc = true;
	ConversionTestList tests;
	EXPECT_NE(AddConversionTest8To8(_here, tests, Sets(), {nullptr, 0}, {nullptr, 0}, false), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::NULL_RETURN);
	EXPECT_TRUE(_dictionaries._entries.empty());
	EXPECT_EQ(tests.GetCount(), 0);
}

TEST_F(ConversionTestBuilderTest, ListThatCannotGrowGivesOutOfMemoryAndLeaksNothing)
{
	const Char source[] = {'a'};
	const Int before = _system.GetAllocationCount();
	{
		// A successful run with the same arguments measures the allocations needed. This list is
		// gone when the count is read again, so the count has to cover allocations made, not
		// blocks still held.
		ConversionTestList measured;
		ASSERT_EQ(AddConversionTest8To8(_here, measured, Sets(), {source, 1}, {nullptr, 0}, false), nullptr);
	}
	const Int allocations = _system.GetAllocationCount() - before;
	ConversionTestList tests;
	// Every allocation but the list's last one succeeds.
	_system.FailAllocationsAfter(allocations - 1);
	EXPECT_NE(AddConversionTest8To8(_here, tests, Sets(), {source, 1}, {nullptr, 0}, false), nullptr);
	_system.StopFailing();
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::OUT_OF_MEMORY);
	EXPECT_EQ(tests.GetCount(), 0);
}

} // namespace
} // namespace tarvo
