// Container members for the serializer tests: a map access over a vector of
// pairs (a set's elements are the keys) and an array adapter over a vector.
// The map names the key and value types the test sets, none by default.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "implementation/documents/mapaccesstable.h"
#include "tarvo/arrayadapter.h"

namespace tarvo::documenttest
{

// Presents plain vectors to the serializer as maps, sets and arrays, through tables of static
// functions. Access ties a MapAccess to the shared table and the test's own vector, and the
// table's functions reach that vector again through the untyped pointer, so the container is
// neither owned nor copied here. The casts back are unchecked, so the vector's element type must
// match the template arguments exactly. Map iteration goes by index, in insertion order.
template <typename KEY, typename VALUE>
struct PairsMap
{
	using Pairs = std::vector<std::pair<KEY, VALUE>>;

	static Pairs& Of(const void* map) { return *static_cast<Pairs*>(const_cast<void*>(map)); }
	static Int GetCount(const MapAccess* access) { return Int(Of(access->_map).size()); }
	// An iterator is an index, and the end is the count at that moment: with three pairs, begin is
	// 0 and end is 3. An insertion or flush during a walk leaves an end taken earlier out of date.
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

	static void Flush(const MapAccess* access) { Of(access->_map).clear(); }
	// Keys are compared by their bytes; a key met again keeps its entry.
	static MapInsertion InsertMove(const MapAccess* access, void* key, Bool& created)
	{
		Pairs& pairs = Of(access->_map);
		const KEY& wanted = *static_cast<const KEY*>(key);
		for (auto& entry : pairs)
			if (entry.first == wanted)
			{
				created = false;
				return {nullptr, &entry.second, &entry};
			}
		created = true;
		// The key is copied, so the caller's key stays intact, and the value starts as VALUE{},
		// reachable through the returned pointer. Growth can move the pairs, so pointers from
		// earlier insertions must not be kept.
		pairs.emplace_back(wanted, VALUE{});
		return {nullptr, &pairs.back().second, &pairs.back()};
	}
	static const DataType* GetKeyType(const MapAccess*) { return keyType; }
	static const DataType* GetValueType(const MapAccess*) { return valueType; }

	// Shared by all maps of the same KEY and VALUE, and read at each call, so a test may set them
	// after the table is built.
	static inline const DataType* keyType = nullptr;
	static inline const DataType* valueType = nullptr;

	static MapAccessTable MakeTable()
	{
		MapAccessTable table{};
		table.Flush = &Flush;
		table.InsertMove = &InsertMove;
		table.GetKeyType = &GetKeyType;
		table.GetValueType = &GetValueType;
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

	static void* Flush(const ArrayAdapter* adapter)
	{
		Of(adapter).clear();
		return nullptr;
	}
	static Bool Resize(const ArrayAdapter* adapter, Int count, RESIZEFLAGS)
	{
		// Exactly as large: each growth moves the elements.
		std::vector<T>& elements = Of(adapter);
		// Going from 2 elements to 5 keeps both and adds three T{}; going from 5 to 2 keeps the
		// first two. After the swap the old storage is freed on return, which invalidates earlier
		// element pointers.
		std::vector<T> grown(size_t(count), T{});
		std::copy(elements.begin(), elements.begin() + std::min(Int(elements.size()), count), grown.begin());
		elements.swap(grown);
		return true;
	}

	static ArrayAdapterTable MakeTable()
	{
		ArrayAdapterTable table{};
		table.Flush = &Flush;
		table.Resize = &Resize;
		table.GetCount = &GetCount;
		table.GetElement = &GetElement;
		return table;
	}
	static inline const ArrayAdapterTable table = MakeTable();
};

} // namespace tarvo::documenttest
