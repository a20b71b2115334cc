// Equality of what the JSON text protocol reads: dictionaries by their keys
// whatever the order of their entries, arrays of Data element by element,
// other values by their data type. The kernel's own equality refuses a
// dictionary held in a Data.
#pragma once

#include "implementation/dictionaries/datadictionarytype.h"
#include "tarvo/array.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryiterator.h"
#include "tarvo/valuekind.h"

namespace tarvo::documenttest
{

// visit(key, value) for each entry in iteration order while it gives true;
// false when a call gave false. A null dictionary has no entries.
template <typename VISIT>
Bool EachProtocolEntry(const DataDictionaryRecord* dictionary, VISIT&& visit)
{
	if (!dictionary)
		return true;
	DataDictionaryIterator entry;
	DataDictionaryIterator end;
	dataDictionaryInterfaceTable.InitIterator(dictionary, &entry, false);
	dataDictionaryInterfaceTable.InitIterator(dictionary, &end, true);
	Bool all = true;
	for (; all && !dataDictionaryIteratorInterfaceTable.IsEqual(&entry, &end) && dataDictionaryIteratorInterfaceTable.HasValue(&entry);
		 dataDictionaryIteratorInterfaceTable.MoveToNext(&entry))
	{
		const Data* key = nullptr;
		Data* value = nullptr;
		dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&entry, &key, &value);
		all = visit(*key, *value);
	}
	dataDictionaryIteratorInterfaceTable.Destruct(&entry);
	dataDictionaryIteratorInterfaceTable.Destruct(&end);
	return all;
}

inline Bool SameProtocolDictionary(const DataDictionaryRecord* a, const DataDictionaryRecord* b);

inline Bool SameProtocolValue(const Data& a, const Data& b)
{
	const DataType* type = a.GetType();
	if (type != b.GetType())
		return false;
	if (!type)
		return true;
	const void* first = a.GetTypedPtr(type);
	const void* second = b.GetTypedPtr(type);
	if (type == GetDataDictionaryRecordType())
		return SameProtocolDictionary(static_cast<const DataDictionaryRecord*>(first), static_cast<const DataDictionaryRecord*>(second));
	if (!type->Has(VALUEKIND::ARRAY_REF))
		return type->_operations.IsEqual(type, first, second, 1);
	const ArrayInstance* left = *static_cast<const ArrayInstance* const*>(first);
	const ArrayInstance* right = *static_cast<const ArrayInstance* const*>(second);
	const Int count = left ? left->_table->GetCount(left) : 0;
	if (count != (right ? right->_table->GetCount(right) : 0))
		return false;
	for (Int i = 0; i < count; ++i)
		if (!SameProtocolValue(*static_cast<const Data*>(left->_table->GetElement(left, i)),
				*static_cast<const Data*>(right->_table->GetElement(right, i))))
			return false;
	return true;
}

inline Bool SameProtocolDictionary(const DataDictionaryRecord* a, const DataDictionaryRecord* b)
{
	Int inA = 0;
	Int inB = 0;
	static_cast<void>(EachProtocolEntry(b, [&inB](const Data&, const Data&) { return ++inB > 0; }));
	const Bool found = EachProtocolEntry(a, [&inA, b](const Data& key, const Data& value) {
		++inA;
		if (!b)
			return false;
		Result<Data> other{nullptr, Data()};
		dataDictionaryInterfaceTable.GetData(other, b, ConstDataPtr{key.GetType(), key.GetTypedPtr(key.GetType())});
		return !other._error && SameProtocolValue(value, other._value);
	});
	return found && inA == inB;
}

} // namespace tarvo::documenttest
