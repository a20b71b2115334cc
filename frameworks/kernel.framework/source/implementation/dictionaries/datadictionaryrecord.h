// The dictionary record behind "tarvo.DataDictionaryInterface#1": keys of one
// small plain type live as raw words in a fast map, any other keys as Data in
// a general map; the first key chooses, a second key type makes it general.
#pragma once

#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryiterator.h"
#include "tarvo/hashmap.h"

namespace tarvo
{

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

void FillDataDictionaryTable(DataDictionaryInterfaceTable& table);
void FillDataDictionaryIteratorTable(DataDictionaryIteratorInterfaceTable& table);

// The error of a missing key (null outside the unit's initialisation), and
// that entry's start (out of memory: false, the thread holds the error) and stop.
ErrorInterface*& DictionaryNotFoundError();
Bool StartNotFoundError();
void StopNotFoundError();

} // namespace tarvo
