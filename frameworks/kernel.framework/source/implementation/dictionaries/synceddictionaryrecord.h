// A dictionary record whose entries threads insert without a lock while
// others read: its map is an InsertOnlyMap of 32 buckets that never grows
// and never unlinks an entry, so erasing is left out.
#pragma once

#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/insertonlymap.h"

namespace tarvo
{

// As large as DataDictionaryDefaultBase: the map takes the reserved word.
struct SyncedDictionaryRecord
{
	DICTIONARYMODE _mode = DICTIONARYMODE::EMPTY;
	// Fast mode: the type of every key.
	const DataType* _keyType = nullptr;
	InsertOnlyMap _map;
};

static_assert(sizeof(SyncedDictionaryRecord) == sizeof(DataDictionaryDefaultBase));

template <typename KEY>
struct SyncedDictionaryNode : InsertOnlyLink
{
	KEY _key;
	Data _value;
};

using SyncedFastNode = SyncedDictionaryNode<UInt>;
using SyncedGeneralNode = SyncedDictionaryNode<Data>;

// Entries freed; Destroy also forgets the mode and key type.
void DestroyRecord(SyncedDictionaryRecord* record);
void ResetSyncedRecord(SyncedDictionaryRecord* record);
// Failure: out of memory, the target left empty.
[[nodiscard]] ErrorMarker CopyRecord(SyncedDictionaryRecord* target, const SyncedDictionaryRecord* source);
// The key copied, the value taken over (left empty on success).
[[nodiscard]] ErrorMarker SetSyncedData(SyncedDictionaryRecord* record, const Data& key, Data&& value);
Result<Data>& GetSyncedData(Result<Data>& out, const SyncedDictionaryRecord* record, const ConstDataPtr& key);
Bool IsSyncedRecordEmpty(const SyncedDictionaryRecord* record);
// Null other: equal when the record is empty. Keys and values in mode 0.
Bool AreSyncedRecordsEqual(const SyncedDictionaryRecord* record, const SyncedDictionaryRecord* other);
// The entries in bucket order; the null String in mode 0.
String*& SyncedRecordToString(String*& out, const SyncedDictionaryRecord* record, const FormatStatement* statement);
// Kinds 3 (general) and 4 (fast), walking the buckets in index order.
void InitSyncedIterator(const SyncedDictionaryRecord* record, DataDictionaryIterator* iterator, Bool atEnd);

} // namespace tarvo
