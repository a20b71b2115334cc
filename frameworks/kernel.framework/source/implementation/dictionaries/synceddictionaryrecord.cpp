/*
 * Keeps dictionary entries as hash map nodes of two shapes: a fast node holds its key as a bare
 * word, typed once in the record, and a general node holds a whole Data key. The mode alone tells
 * which shape a link has, so casts, hashing and destruction follow it, and mode and nodes must
 * change together. Setting a value may first convert a fast record to a general one, then finds or
 * inserts the key and moves the value in; lookup repeats the same hash and comparison.
 */
#include "implementation/dictionaries/synceddictionaryrecord.h"

#include <new>
#include <utility>

#include "tarvo/errorlocation.h"
#include "tarvo/hashmap.h"
#include "tarvo/string.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

// The destructor runs by hand because the node was built in memory from systemMethodTable.Alloc;
// NODE must be the type the link was made as.
template <typename NODE>
void DestroyNode(InsertOnlyLink* link)
{
	auto* node = static_cast<NODE*>(link);
	node->~NODE();
	systemMethodTable.Free(node);
}

template <typename NODE>
using KeyOf = decltype(NODE::_key);

// The entry of the key that match finds, else a new one holding the key
// (moved in) and a copy of value (empty without one). match reads the key
// through key, which then points at the new entry's own: the caller's is
// empty once moved, and a lost race searches with it.
template <typename NODE, typename MATCH>
InsertOnlyMap::Inserted Insert(InsertOnlyMap& map, UInt hash, KeyOf<NODE>*& key, MATCH match, const Data* value)
{
	const auto make = [&key, value](InsertOnlyLink*& made) -> ErrorMarker {
		void* memory = systemMethodTable.Alloc(Int(sizeof(NODE)), &INSERT_ONLY_NODE_LOCATION);
		if (!memory)
			return CreateErrorAtLocation(&INSERT_ONLY_NODE_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		auto* node = new (memory) NODE{{nullptr, 0}, std::move(*key), Data()};
		key = &node->_key;
		if (value)
		{
			if (ErrorMarker error = CopyDataValue(node->_value, *value))
			{
				// made is still unset, so the map does not know this node and it has to be freed
				// here, together with the key moved into it.
				DestroyNode<NODE>(node);
				return error;
			}
		}
		made = node;
		return nullptr;
	};
	return map.FindOrInsert(hash, match, make, &DestroyNode<NODE>);
}

// GetSyncedData must search with the same MixHashBits of the word. match holds key by reference,
// so it follows when Insert points key at the new node.
InsertOnlyMap::Inserted InsertFast(InsertOnlyMap& map, UInt word, const Data* value)
{
	UInt* key = &word;
	const auto match = [&key](const InsertOnlyLink* link) { return static_cast<const SyncedFastNode*>(link)->_key == *key; };
	return Insert<SyncedFastNode>(map, MixHashBits(word), key, match, value);
}

// A key that is not taken stays with the caller's Data.
InsertOnlyMap::Inserted InsertGeneral(InsertOnlyMap& map, Data&& key, const Data* value)
{
	// Taken before the insert, which may move the key out.
	const UInt hash = DataKeyHash::Hash(key);
	Data* probe = &key;
	const auto match = [&probe](const InsertOnlyLink* link) { return DataKeyEqual::Equal(static_cast<const SyncedGeneralNode*>(link)->_key, *probe); };
	return Insert<SyncedGeneralNode>(map, hash, probe, match, value);
}

// The mode must be that of the record holding the link; the cast is not checked.
Data& ValueOf(DICTIONARYMODE mode, InsertOnlyLink* link)
{
	if (mode == DICTIONARYMODE::FAST)
		return static_cast<SyncedFastNode*>(link)->_value;
	return static_cast<SyncedGeneralNode*>(link)->_value;
}

// The other map's value under the key of one's entry, or null.
const Data* MatchingValue(const SyncedDictionaryRecord* other, const InsertOnlyLink* link)
{
	// Reusing the link's stored hash and node type requires both records to be in the same mode,
	// which AreSyncedRecordsEqual checks first.
	InsertOnlyLink* found = nullptr;
	if (other->_mode == DICTIONARYMODE::FAST)
	{
		const UInt word = static_cast<const SyncedFastNode*>(link)->_key;
		found = other->_map.Find(link->_hash, [word](const InsertOnlyLink* mine) { return static_cast<const SyncedFastNode*>(mine)->_key == word; });
	}
	else
	{
		const Data& key = static_cast<const SyncedGeneralNode*>(link)->_key;
		found = other->_map.Find(link->_hash,
			[&key](const InsertOnlyLink* mine) { return DataKeyEqual::Equal(static_cast<const SyncedGeneralNode*>(mine)->_key, key); });
	}
	return found ? &ValueOf(other->_mode, found) : nullptr;
}

// The fast entries moved into a new general map; the record is unchanged on failure.
ErrorMarker ConvertToGeneral(SyncedDictionaryRecord* record)
{
	InsertOnlyMap converted;
	const Bool done = record->_map.ForEach([&](InsertOnlyLink* link) {
		const auto* node = static_cast<const SyncedFastNode*>(link);
		// The bare word becomes a full Data key again through the record's key type. The value is
		// copied, not moved, so the fast map stays whole until all entries are across.
		Data key;
		return key.Set(record->_keyType, &node->_key) == nullptr && InsertGeneral(converted, std::move(key), &node->_value)._error == nullptr;
	});
	if (!done)
	{
		converted.Clear(&DestroyNode<SyncedGeneralNode>);
		return CreateErrorAtLocation(&DICTIONARY_CONVERT_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	// The old nodes are destroyed as fast nodes before the general ones take their place. The mode
	// must then change too, or later casts would read the wrong node type; the key type goes
	// because each key now carries its own.
	record->_map.Clear(&DestroyNode<SyncedFastNode>);
	record->_map.TakeFrom(converted);
	record->_mode = DICTIONARYMODE::GENERAL;
	record->_keyType = nullptr;
	return nullptr;
}

// Every entry destroyed, and the table too unless keepTable.
void RemoveEntries(SyncedDictionaryRecord* record, Bool keepTable)
{
	// An empty record has no node type to pick a destroy function by.
	if (record->_mode != DICTIONARYMODE::FAST && record->_mode != DICTIONARYMODE::GENERAL)
		return;
	void (*destroy)(InsertOnlyLink*) = record->_mode == DICTIONARYMODE::FAST ? &DestroyNode<SyncedFastNode> : &DestroyNode<SyncedGeneralNode>;
	if (keepTable)
		record->_map.Flush(destroy);
	else
		record->_map.Clear(destroy);
}

} // namespace

// A fast record stays fast with its key type, so even without entries it still refuses lookups by
// another type.
void ResetSyncedRecord(SyncedDictionaryRecord* record)
{
	RemoveEntries(record, false);
}

void DestroyRecord(SyncedDictionaryRecord* record)
{
	// Entries go first: with the mode already EMPTY, RemoveEntries would return early and leave
	// the nodes behind.
	ResetSyncedRecord(record);
	record->_mode = DICTIONARYMODE::EMPTY;
	record->_keyType = nullptr;
}

ErrorMarker CopyRecord(SyncedDictionaryRecord* target, const SyncedDictionaryRecord* source)
{
	if (target->_mode != source->_mode)
	{
		// The old nodes must be destroyed under the old mode, before the source's is taken over.
		DestroyRecord(target);
		target->_mode = source->_mode;
	}
	target->_keyType = source->_keyType;
	// Copying a record onto itself must stop here, since the next step destroys the entries that
	// would be read.
	if (target == source)
		return nullptr;
	// The entries go; the table stays for the copies.
	RemoveEntries(target, true);
	const Bool copied = source->_map.ForEach([&](InsertOnlyLink* link) {
		if (source->_mode == DICTIONARYMODE::FAST)
		{
			const auto* node = static_cast<const SyncedFastNode*>(link);
			return InsertFast(target->_map, node->_key, &node->_value)._error == nullptr;
		}
		const auto* node = static_cast<const SyncedGeneralNode*>(link);
		Data key;
		return CopyDataValue(key, node->_key) == nullptr && InsertGeneral(target->_map, std::move(key), &node->_value)._error == nullptr;
	});
	if (copied)
		return nullptr;
	DestroyRecord(target);
	return CreateErrorAtLocation(&DICTIONARY_COPY_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

ErrorMarker SetSyncedData(SyncedDictionaryRecord* record, const Data& key, Data&& value)
{
	const DataType* keyType = key.GetType();
	// The callbacks may set the mode or convert the record, so the mode is read only afterwards.
	if (ErrorMarker error = PrepareRecordForKey(record, keyType, [record](DICTIONARYMODE mode) { record->_mode = mode; },
			[record] { return ConvertToGeneral(record); }))
		return error;
	InsertOnlyMap::Inserted inserted{};
	// Inserted without a value: the caller's is moved in only after success, so a failed insert
	// leaves it untouched.
	if (record->_mode == DICTIONARYMODE::FAST)
		inserted = InsertFast(record->_map, FastKeyWord(keyType, DataValue(key)), nullptr);
	else
	{
		Data built;
		if (ErrorMarker error = CopyDataValue(built, key))
			return error;
		inserted = InsertGeneral(record->_map, std::move(built), nullptr);
	}
	if (inserted._error)
		return inserted._error;
	// An existing entry keeps its node and key; only the value changes.
	ValueOf(record->_mode, inserted._node) = std::move(value);
	return nullptr;
}

Result<Data>& GetSyncedData(Result<Data>& out, const SyncedDictionaryRecord* record, const ConstDataPtr& key)
{
	out._error = nullptr;
	out._value.Reset();
	InsertOnlyLink* found = nullptr;
	if (record->_mode == DICTIONARYMODE::GENERAL)
		found = record->_map.Find(DataKeyHash::Hash(key),
			[&key](const InsertOnlyLink* link) { return DataKeyEqual::Equal(static_cast<const SyncedGeneralNode*>(link)->_key, key); });
	else if (record->_mode == DICTIONARYMODE::FAST)
	{
		// Fast nodes compare bare words, and one word can stand for different keys under different
		// types, so another type is an error, not a missing key.
		if (key._type != record->_keyType)
		{
			out._error = WrongKeyTypeError();
			return out;
		}
		const UInt word = FastKeyWord(key._type, key._value);
		found = record->_map.Find(MixHashBits(word), [word](const InsertOnlyLink* link) { return static_cast<const SyncedFastNode*>(link)->_key == word; });
	}
	// In an empty record nothing was searched, and found is null as for a missing key.
	return AnswerLookup(out, found ? &ValueOf(record->_mode, found) : nullptr);
}

Bool IsSyncedRecordEmpty(const SyncedDictionaryRecord* record)
{
	// A reset record keeps its mode, so the count is needed as well.
	return record->_mode == DICTIONARYMODE::EMPTY || record->_map.GetCount() == 0;
}

Bool AreSyncedRecordsEqual(const SyncedDictionaryRecord* record, const SyncedDictionaryRecord* other)
{
	if (!other)
		return IsSyncedRecordEmpty(record);
	if (record->_mode != other->_mode || record->_map.GetCount() != other->_map.GetCount())
		return false;
	if (record->_mode == DICTIONARYMODE::FAST && record->_keyType != other->_keyType)
		return false;
	// Keys are unique in a map, so with equal counts one pass is enough: {1, 2} against {1, 3}
	// passes the count check and fails at key 2.
	return record->_map.ForEach([&](InsertOnlyLink* link) {
		const Data* theirs = MatchingValue(other, link);
		return theirs && DictionaryValuesEqual(ValueOf(record->_mode, link), *theirs, 0);
	});
}

String*& SyncedRecordToString(String*& out, const SyncedDictionaryRecord* record, const FormatStatement* statement)
{
	if (record->_mode == DICTIONARYMODE::EMPTY)
	{
		// out is set to null before its reference is released, so it does not keep a dropped
		// string.
		if (out)
			ReleaseStringRef(std::exchange(out, nullptr));
		return out;
	}
	DictionaryTextBuilder text(statement);
	record->_map.ForEach([&](InsertOnlyLink* link) {
		if (record->_mode == DICTIONARYMODE::FAST)
		{
			const auto* node = static_cast<const SyncedFastNode*>(link);
			// A fast node has no key type of its own, so the record's is passed along.
			text.Add(record->_keyType, node->_key, node->_value);
		}
		else
		{
			const auto* node = static_cast<const SyncedGeneralNode*>(link);
			text.Add(node->_key, node->_value);
		}
		return true;
	});
	return text.Finish(out);
}

} // namespace tarvo
