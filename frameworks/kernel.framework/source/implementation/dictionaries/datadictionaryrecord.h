// The dictionary record behind "tarvo.DataDictionaryInterface#1": keys of one
// small plain type live as raw words in a fast map, any other keys as Data in
// a general map; the first key chooses, a second key type makes it general.
#pragma once

#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryiterator.h"
#include "tarvo/errorlocation.h"
#include "tarvo/hashmap.h"

namespace tarvo
{

// Where a conversion to a general map, a copy and a record in no known mode fail.
inline constexpr SourceLocation DICTIONARY_CONVERT_FAILED_LOCATION{"resultbase", 1002, nullptr};
inline constexpr SourceLocation DICTIONARY_COPY_FAILED_LOCATION{"hashmap", 1463, nullptr};
inline constexpr SourceLocation DICTIONARY_BAD_MODE_LOCATION{"datadictionary_impl", 620, nullptr};

// A key type stored as a raw word carries every one of these bits.
inline constexpr UInt FAST_KEY_MASK = 0x0620000000000000;

// Data keys: the key type's hash (0 for the empty key) and the general-map
// match; keys of a type that promises bitwise equality match by their bytes.
struct DataKeyHash
{
	static UInt Hash(const Data& key);
	static UInt Hash(const ConstDataPtr& key);
};

struct DataKeyEqual
{
	static Bool Equal(const Data& stored, const Data& key);
	static Bool Equal(const Data& stored, const ConstDataPtr& key);
};

using FastDataMap = HashMap<UInt, Data>;
using GeneralDataMap = HashMap<Data, Data, DataKeyHash, DataKeyEqual>;

enum class DICTIONARYMODE : Int32
{
	EMPTY = 0,
	GENERAL = 1,
	FAST = 2,
};

class DataDictionaryRecord
{
public:
	DataDictionaryRecord() {}
	// The maps go with DestroyRecord, which knows the mode.
	~DataDictionaryRecord() {}
	DataDictionaryRecord(const DataDictionaryRecord&) = delete;
	DataDictionaryRecord& operator=(const DataDictionaryRecord&) = delete;

	DICTIONARYMODE _mode = DICTIONARYMODE::EMPTY;
	// Fast mode: the type of every key.
	const DataType* _keyType = nullptr;
	// One storage for both maps; neither is constructed while empty.
	union
	{
		FastDataMap _fastData;
		GeneralDataMap _data;
	};
	// The registered layout keeps a word after the map.
	UInt _reserved = 0;
};

using DataDictionaryDefaultBase = DataDictionaryRecord;

static_assert(sizeof(DataDictionaryDefaultBase) == 80);
static_assert(alignof(DataDictionaryDefaultBase) == 8);
static_assert(sizeof(FastDataMap) == sizeof(GeneralDataMap));

// The raw word of a fast key: its first size bytes, zero-extended.
UInt FastKeyWord(const DataType* keyType, const void* value);
Bool IsFastKeyType(const DataType* type);
// The address of a Data's value (null for the empty Data).
const void* DataValue(const Data& data);
// A copy of src in dst; the empty Data copies as empty.
[[nodiscard]] ErrorMarker CopyDataValue(Data& dst, const Data& src);
// Values compare like the map's keys: empty with empty, else types that
// match and the type's equality in the Data container (mode 1, else 0).
Bool DictionaryValuesEqual(const Data& a, const Data& b, Int32 mode);
// A lookup's answer: a copy of the value found, else the shared not-found error.
Result<Data>& AnswerLookup(Result<Data>& out, const Data* found);
// A fast dictionary asked with a key of another type.
[[nodiscard]] ErrorMarker WrongKeyTypeError();

// Makes a record ready for a key of keyType: a first key chooses the fast
// or the general mode and init(mode) sets it up, a key of another type
// turns a fast record general through convert(). A record in no known
// mode is an illegal state.
template <typename RECORD, typename INIT, typename CONVERT>
[[nodiscard]] ErrorMarker PrepareRecordForKey(RECORD* record, const DataType* keyType, INIT init, CONVERT convert)
{
	switch (record->_mode)
	{
	case DICTIONARYMODE::EMPTY:
		if (IsFastKeyType(keyType))
		{
			init(DICTIONARYMODE::FAST);
			record->_keyType = keyType;
		}
		else
			init(DICTIONARYMODE::GENERAL);
		return nullptr;
	case DICTIONARYMODE::FAST:
		return keyType == record->_keyType ? nullptr : convert();
	case DICTIONARYMODE::GENERAL:
		return nullptr;
	}
	return CreateErrorAtLocation(&DICTIONARY_BAD_MODE_LOCATION, ERRORKIND::ILLEGAL_STATE);
}

// The record's life: an empty record in place, its entries and maps
// destroyed, a copy (failure: out of memory, target left empty), a move.
void ConstructRecord(DataDictionaryRecord* record);
void DestroyRecord(DataDictionaryRecord* record);
[[nodiscard]] ErrorMarker CopyRecord(DataDictionaryRecord* target, const DataDictionaryRecord* source);
void MoveRecord(DataDictionaryRecord* target, DataDictionaryRecord* source);
// The record destroyed and given a new empty map of that mode and key type.
void RebuildRecord(DataDictionaryRecord* record, DICTIONARYMODE mode, const DataType* keyType);

// The fourteen slots.
void FreeDictionary(DataDictionaryRecord* record);
DataDictionaryRecord* AllocDictionary(const SourceLocation* location);
DataDictionaryRecord* CloneDictionary(const SourceLocation* location, const DataDictionaryRecord* source);
ErrorMarker SetDictionaryData(DataDictionaryRecord* record, const Data& key, const Data& value);
ErrorMarker SetDictionaryDataMove(DataDictionaryRecord* record, Data&& key, Data&& value);
// The key copied, the value taken over (left empty on success).
ErrorMarker SetDictionaryDataTakingValue(DataDictionaryRecord* record, const Data& key, Data&& value);
Result<Data>& GetDictionaryData(Result<Data>& out, const DataDictionaryRecord* record, const ConstDataPtr& key);
ErrorMarker EraseDictionaryData(DataDictionaryRecord* record, const ConstDataPtr& key);
void ResetDictionary(DataDictionaryRecord* record);
Bool IsDictionaryEmpty(const DataDictionaryRecord* record);
String*& DictionaryToString(String*& out, const DataDictionaryRecord* record, const FormatStatement* statement);
ErrorMarker DescribeDictionaryReference(DataSerializeObject* stream);
Bool AreDictionariesEqual(const DataDictionaryRecord* a, const DataDictionaryRecord* b, Int32 mode);
UInt GetDictionaryHashCode(const DataDictionaryRecord* record);
void InitDictionaryIterator(const DataDictionaryRecord* record, DataDictionaryIterator* iterator, Bool atEnd);

// A dictionary's text, entry by entry in the order they are added.
class DictionaryTextBuilder
{
public:
	// The statements of keys and values, and the "nice" level.
	struct Statements
	{
		FormatStatement* _key = nullptr;
		FormatStatement* _value = nullptr;
		Int _level = 0;

		Statements() = default;
		~Statements();
		Statements(const Statements&) = delete;
		Statements& operator=(const Statements&) = delete;
	};

	explicit DictionaryTextBuilder(const FormatStatement* statement);
	~DictionaryTextBuilder();
	DictionaryTextBuilder(const DictionaryTextBuilder&) = delete;
	DictionaryTextBuilder& operator=(const DictionaryTextBuilder&) = delete;

	void Add(const Data& key, const Data& value);
	// A fast key, printed as a value of its type.
	void Add(const DataType* keyType, const UInt& word, const Data& value);
	// The text in out (its old String released).
	String*& Finish(String*& out);

private:
	Statements _statements;
	String* _text = nullptr;
	Bool _first = true;
};

void FillDataDictionaryTable(DataDictionaryInterfaceTable& table);
void FillDataDictionaryIteratorTable(DataDictionaryIteratorInterfaceTable& table);

// The error of a missing key (null outside the unit's initialisation), and
// that entry's start (out of memory: false, the thread holds the error) and stop.
ErrorInterface*& DictionaryNotFoundError();
Bool StartNotFoundError();
void StopNotFoundError();

} // namespace tarvo
