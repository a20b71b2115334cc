// DataDictionaryIteratorImpl: walks a record's used-bucket list, or a
// synchronised record's buckets in index order, and each chain from its
// head; fast keys are handed out as values of the key type.
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/dictionaries/synceddictionaryrecord.h"
#include "tarvo/staticzeroblock.h"

namespace tarvo
{

namespace
{

enum ITERATORKIND : Int32
{
	NOTHING = 0,
	GENERAL = 1,
	FAST = 2,
	SYNCED_GENERAL = 3,
	SYNCED_FAST = 4,
};

// The place of a node's bucket, for an iterator whose position was lost:
// in the used-bucket list, or (synchronised maps) in the table.
template <typename MAP>
Int PlaceOf(const MAP* map, void* node)
{
	return const_cast<MAP*>(map)->Locate(static_cast<typename MAP::Node*>(node)).GetPosition();
}

Int PlaceOf(const InsertOnlyMap* map, void* node)
{
	return Int(static_cast<InsertOnlyLink*>(node)->_hash & UInt(map->GetBucketCount() - 1));
}

// The head of the bucket at position; a synchronised map skips empty ones.
template <typename MAP>
void* HeadFrom(const MAP* map, Int& position)
{
	return map->GetListedHead(position);
}

void* HeadFrom(const InsertOnlyMap* map, Int& position)
{
	return map->FirstFrom(position);
}

template <typename MAP, typename NODE>
void Step(DataDictionaryIterator* iterator)
{
	const auto* map = static_cast<const MAP*>(iterator->_map);
	auto* current = static_cast<NODE*>(iterator->_current);
	if (iterator->_position < 0)
		iterator->_position = PlaceOf(map, current);
	iterator->_previous = current;
	iterator->_current = current->_next;
	if (iterator->_current)
		return;
	iterator->_previous = nullptr;
	iterator->_current = HeadFrom(map, ++iterator->_position);
}

Data* EmptyValue()
{
	// Read only: callers only look at what they are handed.
	return const_cast<Data*>(&GetStaticZeroValue<Data>());
}

void DestructIterator(DataDictionaryIterator* iterator)
{
	iterator->_key.Reset();
}

DataDictionaryIterator* CopyIterator(DataDictionaryIterator* destination, const DataDictionaryIterator* source)
{
	destination->_kind = source->_kind;
	destination->_keyType = source->_keyType;
	if (source->_kind != NOTHING)
	{
		destination->_current = source->_current;
		destination->_map = source->_map;
		destination->_position = source->_position;
		destination->_previous = source->_previous;
	}
	// The key belongs to the source: the copy makes its own.
	new (&destination->_key) Data();
	return destination;
}

Bool IteratorHasValue(const DataDictionaryIterator* iterator)
{
	return iterator->_kind != NOTHING && iterator->_current;
}

Bool IteratorsEqual(const DataDictionaryIterator* iterator, const DataDictionaryIterator* other)
{
	if (!other)
		return iterator->_kind == NOTHING;
	if (iterator->_kind != other->_kind)
		return false;
	return iterator->_kind == NOTHING || iterator->_current == other->_current;
}

// At the end nothing happens.
void MoveIteratorToNext(DataDictionaryIterator* iterator)
{
	if (!iterator->_current)
		return;
	if (iterator->_kind == GENERAL)
		Step<GeneralDataMap, GeneralDataMap::Node>(iterator);
	else if (iterator->_kind == FAST)
		Step<FastDataMap, FastDataMap::Node>(iterator);
	else if (iterator->_kind == SYNCED_GENERAL || iterator->_kind == SYNCED_FAST)
		Step<InsertOnlyMap, InsertOnlyLink>(iterator);
}

template <typename NODE>
void GeneralPair(const DataDictionaryIterator* iterator, const Data** key, Data** value)
{
	auto* node = static_cast<NODE*>(iterator->_current);
	*key = &node->_key;
	*value = &node->_value;
}

// The iterator's own key stands for the stored word until the next call.
template <typename NODE>
void FastPair(const DataDictionaryIterator* iterator, const Data** key, Data** value)
{
	auto* node = static_cast<NODE*>(iterator->_current);
	Data& own = const_cast<DataDictionaryIterator*>(iterator)->_key;
	if (own.Set(iterator->_keyType, &node->_key) == nullptr)
		*key = &own;
	*value = &node->_value;
}

// At the end both pointers go to the empty value.
void GetIteratorKeyAndValue(const DataDictionaryIterator* iterator, const Data** key, Data** value)
{
	*key = EmptyValue();
	*value = EmptyValue();
	if (!iterator->_current)
		return;
	switch (iterator->_kind)
	{
	case GENERAL:
		GeneralPair<GeneralDataMap::Node>(iterator, key, value);
		break;
	case FAST:
		FastPair<FastDataMap::Node>(iterator, key, value);
		break;
	case SYNCED_GENERAL:
		GeneralPair<SyncedGeneralNode>(iterator, key, value);
		break;
	case SYNCED_FAST:
		FastPair<SyncedFastNode>(iterator, key, value);
		break;
	default:
		break;
	}
}

} // namespace

void InitDictionaryIterator(const DataDictionaryRecord* record, DataDictionaryIterator* iterator, Bool atEnd)
{
	new (iterator) DataDictionaryIterator();
	if (record->_mode == DICTIONARYMODE::GENERAL)
	{
		iterator->_kind = GENERAL;
		iterator->_map = &record->_data;
		iterator->_current = atEnd ? nullptr : record->_data.GetListedHead(0);
	}
	else if (record->_mode == DICTIONARYMODE::FAST)
	{
		iterator->_kind = FAST;
		iterator->_keyType = record->_keyType;
		iterator->_map = &record->_fastData;
		iterator->_current = atEnd ? nullptr : record->_fastData.GetListedHead(0);
	}
}

void InitSyncedIterator(const SyncedDictionaryRecord* record, DataDictionaryIterator* iterator, Bool atEnd)
{
	new (iterator) DataDictionaryIterator();
	if (record->_mode == DICTIONARYMODE::EMPTY)
		return;
	if (record->_mode == DICTIONARYMODE::GENERAL)
		iterator->_kind = SYNCED_GENERAL;
	else
	{
		iterator->_kind = SYNCED_FAST;
		iterator->_keyType = record->_keyType;
	}
	iterator->_map = &record->_map;
	if (!atEnd)
		iterator->_current = record->_map.FirstFrom(iterator->_position);
}

void FillDataDictionaryIteratorTable(DataDictionaryIteratorInterfaceTable& table)
{
	table.Destruct = &DestructIterator;
	table.CopyFrom = &CopyIterator;
	table.HasValue = &IteratorHasValue;
	table.IsEqual = &IteratorsEqual;
	table.MoveToNext = &MoveIteratorToNext;
	table.GetKeyAndValue = &GetIteratorKeyAndValue;
}

} // namespace tarvo
