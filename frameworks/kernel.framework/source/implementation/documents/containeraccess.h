// How the serializers reach a container member: an ARRAY member's access is
// the operation table of an array adapter over the member, and without one
// the member is an array object; a SET or MAP member's access function hands
// out a map access (a set's elements are the keys).
#pragma once

#include "implementation/documents/mapaccesstable.h"
#include "implementation/documents/dataformat_utility.h"
#include "tarvo/array.h"
#include "tarvo/arrayadapter.h"

namespace tarvo
{

inline ArrayAdapter MemberArray(const MemberEntry& element, void* member)
{
	if (element._access)
		return {static_cast<const ArrayAdapterTable*>(element._access), member};
	return MakeArrayAdapter(static_cast<ArrayInstance*>(member));
}

// Null when the element has no access function.
inline const MapAccess* MemberMap(const MemberEntry& element, void* member, MapAccess& accessor)
{
	if (!element._access)
		return nullptr;
	return reinterpret_cast<MapAccessFunction>(const_cast<void*>(element._access))(member, &accessor);
}

// A MAP member's map, emptied, with its key and value types; the problem's
// text (for the reader's illegal-state error) when something is missing.
struct MemberMapAccess
{
	const MapAccess* _map;
	const DataType* _keyType;
	const DataType* _valueType;
	const char* _problem;
};

inline MemberMapAccess OpenMemberMap(const MemberEntry& element, void* member, MapAccess& accessor)
{
	const MapAccess* map = MemberMap(element, member, accessor);
	if (!map)
		return {nullptr, nullptr, nullptr, "Map/Set bit set, but access function missing."};
	map->_table->Flush(map);
	const DataType* keyType = map->_table->GetKeyType(map);
	if (!keyType)
		return {map, nullptr, nullptr, "No Key DataType."};
	const DataType* valueType = map->_table->GetValueType(map);
	if (!valueType)
		return {map, keyType, nullptr, "No Value DataType,"};
	return {map, keyType, valueType, nullptr};
}

} // namespace tarvo
