// The access tables of the fast and the general map. A map is only used
// while the record that holds it is in that map's mode: otherwise it reads
// as empty and refuses new entries, so a document cannot write one map's
// entries into the other.
#include <cstddef>
#include <type_traits>

#include "implementation/dictionaries/datadictionaryserialize.h"
#include "implementation/dictionaries/mapslots.h"
#include "tarvo/fillonce.h"

namespace tarvo
{

constinit GuardedMapAccessTable fastMapAccessTable{};
constinit GuardedMapAccessTable generalMapAccessTable{};

namespace
{

constexpr Int MAP_OFFSET = 16;
static_assert(offsetof(DataDictionaryRecord, _fastData) == MAP_OFFSET && offsetof(DataDictionaryRecord, _data) == MAP_OFFSET);

const DataDictionaryRecord* HoldingRecord(const void* map)
{
	return reinterpret_cast<const DataDictionaryRecord*>(static_cast<const char*>(map) - MAP_OFFSET);
}

template <typename KEYS>
constexpr DICTIONARYMODE MODE_OF = std::is_same_v<KEYS, mapslots::FastKeys> ? DICTIONARYMODE::FAST : DICTIONARYMODE::GENERAL;

// Values as Data, in a map that its record must hold in that map's mode.
struct DictionaryValues
{
	using Value = Data;

	template <typename KEYS>
	static Bool InUse(const void* map)
	{
		return HoldingRecord(map)->_mode == MODE_OF<KEYS>;
	}

	static const DataType* ValueType() { return GetBuiltinDataType(BUILTIN_DATA_INDEX); }
	static ErrorMarker Copy(Data& destination, const Data& source) { return CopyDataValue(destination, source); }

	static void AppendText(String*& text, const Data& value, const FormatStatement* const* format)
	{
		mapslots::AppendValueText(text, value.GetType(), DataValue(value), format);
	}
};

using FastSlots = mapslots::MapSlots<mapslots::FastKeys, DictionaryValues>;
using GeneralSlots = mapslots::MapSlots<mapslots::GeneralKeys, DictionaryValues>;
static_assert(std::is_same_v<FastSlots::Map, FastDataMap> && std::is_same_v<GeneralSlots::Map, GeneralDataMap>);

} // namespace

Bool InitDictionaryMapAccessTables()
{
	const Bool fast = FillOnce(fastMapAccessTable._flag, [] { FastSlots::Fill(fastMapAccessTable._table); });
	const Bool general = FillOnce(generalMapAccessTable._flag, [] { GeneralSlots::Fill(generalMapAccessTable._table); });
	return fast || general;
}

MapAccess* AccessFastMap(void* member, MapAccess* accessor)
{
	*accessor = {&fastMapAccessTable._table, member};
	return accessor;
}

MapAccess* AccessGeneralMap(void* member, MapAccess* accessor)
{
	*accessor = {&generalMapAccessTable._table, member};
	return accessor;
}

} // namespace tarvo
