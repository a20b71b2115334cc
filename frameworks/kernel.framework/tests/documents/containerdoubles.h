// Container members for the writer tests: a map access over a vector of
// pairs (a set's elements are the keys) and an array adapter over a vector.
#pragma once

#include <utility>
#include <vector>

#include "implementation/documents/mapaccesstable.h"
#include "tarvo/arrayadapter.h"

namespace tarvo::documenttest
{

template <typename KEY, typename VALUE>
struct PairsMap
{
	using Pairs = std::vector<std::pair<KEY, VALUE>>;

	static Pairs& Of(const void* map) { return *static_cast<Pairs*>(const_cast<void*>(map)); }
	static Int GetCount(const MapAccess* access) { return Int(Of(access->_map).size()); }
	static void BeginConst(const MapAccess* access, MapAccessIterator* at, Bool atEnd)
	{
		*at = {nullptr, nullptr, access->_map, atEnd ? GetCount(access) : 0, nullptr};
	}
	static void EndConstIterator(MapAccessIterator*) {}
	static Bool ConstIteratorsEqual(const MapAccessIterator* a, const MapAccessIterator* b) { return a->_position == b->_position; }
	static void StepConst(MapAccessIterator* at) { ++at->_position; }
	static void GetConstKeyAndValue(const MapAccessIterator* at, const void** key, const void** value)
	{
		auto& entry = Of(at->_map)[size_t(at->_position)];
		*key = &entry.first;
		*value = &entry.second;
	}

	static MapAccessTable MakeTable()
	{
		MapAccessTable table{};
		table.GetCount = &GetCount;
		table.BeginConst = &BeginConst;
		table.EndConstIterator = &EndConstIterator;
		table.ConstIteratorsEqual = &ConstIteratorsEqual;
		table.StepConst = &StepConst;
		table.GetConstKeyAndValue = &GetConstKeyAndValue;
		return table;
	}
	static inline const MapAccessTable table = MakeTable();

	// The member's access function.
	static MapAccess* Access(void* member, MapAccess* accessor)
	{
		*accessor = {&table, member};
		return accessor;
	}
	static const void* AccessFunction() { return reinterpret_cast<const void*>(&Access); }
};

template <typename T>
struct VectorAdapter
{
	static std::vector<T>& Of(const ArrayAdapter* adapter) { return *static_cast<std::vector<T>*>(adapter->_array); }
	static Int GetCount(const ArrayAdapter* adapter) { return Int(Of(adapter).size()); }
	static void* GetElement(const ArrayAdapter* adapter, Int index) { return &Of(adapter)[size_t(index)]; }

	static ArrayAdapterTable MakeTable()
	{
		ArrayAdapterTable table{};
		table.GetCount = &GetCount;
		table.GetElement = &GetElement;
		return table;
	}
	static inline const ArrayAdapterTable table = MakeTable();
};

} // namespace tarvo::documenttest
