// DataDictionaryIteratorImpl: walks a record's used-bucket list and each
// chain from its head; fast keys are handed out as values of the key type.
#include "implementation/dictionaries/datadictionaryrecord.h"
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
};

template <typename MAP>
void Step(DataDictionaryIterator* iterator)
{
	auto* current = static_cast<typename MAP::Node*>(iterator->_current);
	iterator->_previous = current;
	iterator->_current = current->_next;
	if (iterator->_current)
		return;
	iterator->_previous = nullptr;
	iterator->_current = static_cast<const MAP*>(iterator->_map)->GetListedHead(++iterator->_position);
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
		Step<GeneralDataMap>(iterator);
	else if (iterator->_kind == FAST)
		Step<FastDataMap>(iterator);
}

// At the end both pointers go to the empty value.
void GetIteratorKeyAndValue(const DataDictionaryIterator* iterator, const Data** key, Data** value)
{
	*key = EmptyValue();
	*value = EmptyValue();
	if (!iterator->_current)
		return;
	if (iterator->_kind == GENERAL)
	{
		auto* node = static_cast<GeneralDataMap::Node*>(iterator->_current);
		*key = &node->_key;
		*value = &node->_value;
	}
	else if (iterator->_kind == FAST)
	{
		auto* node = static_cast<FastDataMap::Node*>(iterator->_current);
		// The iterator's own key stands for the stored word until the next call.
		Data& own = const_cast<DataDictionaryIterator*>(iterator)->_key;
		if (own.Set(iterator->_keyType, &node->_key) == nullptr)
			*key = &own;
		*value = &node->_value;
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
