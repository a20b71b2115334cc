// The 28 slots of a map access table over a HashMap, for any key kind (raw
// words or Data) and any value kind (Data, counted dictionary references):
// KEYS says how keys are stored, copied and printed, VALUES what a value is,
// how it is copied and printed, and when the map may be used at all.
#pragma once

#include <utility>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/documents/mapaccesstable.h"
#include "tarvo/baseref.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

namespace tarvo::mapslots
{

// Wraps a HashMap in a table of plain functions, so that code such as the serializer can read and
// fill it without knowing its key and value types. MapSlots::Fill writes the table. Slots that
// reach the map through an access first call Of, which gives null while the map is not in use;
// they then return an empty result or an error. Iterators travel as a plain node, position and
// previous node, and Resume and Store convert them to and from the map's own iterator.
inline constexpr SourceLocation BUCKETS_FAILED_LOCATION{"hashmap", 930, nullptr};
inline constexpr SourceLocation ENTRY_FAILED_LOCATION{"hashmap", 950, nullptr};
inline constexpr SourceLocation COPY_FAILED_LOCATION{"hashmap", 1463, nullptr};
inline constexpr SourceLocation NO_MEMORY_LOCATION{"resultbase", 972, nullptr};
// What the serializer's accessor itself takes.
inline constexpr Int ACCESSOR_SIZE = 16;

inline ErrorMarker WrongMode()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
}

inline void AppendValueText(String*& text, const DataType* type, const void* value, const FormatStatement* const* format)
{
	String* piece = nullptr;
	// A null type, as an empty Data has, adds no text.
	if (type)
		type->_operations.ToString(piece, type, value, format);
	if (piece)
	{
		AppendStringToString(text, piece);
		ReleaseStringRef(piece);
	}
}

// The entry of key, made when missing; out of memory for the first table or for the entry.
template <typename MAP, typename KEY>
MapInsertion Place(MAP& map, KEY&& key, Bool& created)
{
	const typename MAP::InsertResult inserted = map.FindOrInsert(std::forward<KEY>(key), created);
	if (inserted._node)
		return {nullptr, &inserted._node->_value, inserted._node};
	// No buckets after a failed insert means that the first table itself could not be allocated;
	// otherwise the table exists and the entry failed.
	const SourceLocation* location = map.GetBucketCount() > 0 ? &ENTRY_FAILED_LOCATION : &BUCKETS_FAILED_LOCATION;
	return {CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY), nullptr, nullptr};
}

// Keys stored as raw words, shown to the serializer as Int64 and printed unsigned.
struct FastKeys
{
	using Key = UInt;
	using Hash = DefaultHash<UInt>;
	using Equal = DefaultEqual<UInt>;

	// Matches the Int64 key member that the dictionary record declares for its fast map.
	static const DataType* KeyType() { return GetBuiltinDataType(BUILTIN_INT64_INDEX); }
	static const UInt& Of(const void* key) { return *static_cast<const UInt*>(key); }

	template <typename MAP>
	static MapInsertion Insert(MAP& map, const void* key, Bool& created)
	{
		return Place(map, Of(key), created);
	}

	template <typename MAP>
	static MapInsertion InsertMove(MAP& map, void* key, Bool& created)
	{
		// A raw word owns nothing, so moving it is the same as copying it and the caller's key
		// stays as it was.
		return Place(map, Of(key), created);
	}

	static void AppendText(String*& text, const UInt& key, const FormatStatement* const* format)
	{
		// Printed as unsigned, a word with all 64 bits set reads 18446744073709551615 and not -1.
		AppendValueText(text, GetBuiltinDataType(BUILTIN_UINT64_INDEX), &key, format);
	}
};

// Keys as Data, copied or moved in.
struct GeneralKeys
{
	using Key = Data;
	using Hash = DataKeyHash;
	using Equal = DataKeyEqual;

	static const DataType* KeyType() { return GetBuiltinDataType(BUILTIN_DATA_INDEX); }
	static const Data& Of(const void* key) { return *static_cast<const Data*>(key); }

	template <typename MAP>
	static MapInsertion Insert(MAP& map, const void* key, Bool& created)
	{
		// The key is copied before the map is touched, so a failed copy leaves the map unchanged.
		// If the key is already present, the copy is simply dropped.
		Data copy;
		if (ErrorMarker error = CopyDataValue(copy, Of(key)))
			return {error, nullptr, nullptr};
		return Place(map, std::move(copy), created);
	}

	template <typename MAP>
	static MapInsertion InsertMove(MAP& map, void* key, Bool& created)
	{
		// The caller's key is emptied whether or not a new entry takes it.
		Data taken(std::move(*static_cast<Data*>(key)));
		return Place(map, std::move(taken), created);
	}

	static void AppendText(String*& text, const Data& key, const FormatStatement* const* format)
	{
		// The key's own type prints it, since each key of a general map may have a different one.
		AppendValueText(text, key.GetType(), DataValue(key), format);
	}
};

template <typename KEYS, typename VALUES>
struct MapSlots
{
	using Map = HashMap<typename KEYS::Key, typename VALUES::Value, typename KEYS::Hash, typename KEYS::Equal>;
	using Node = typename Map::Node;

	// The map, or null while VALUES says it is not in use.
	static Map* Of(const void* map) { return map && VALUES::template InUse<KEYS>(map) ? static_cast<Map*>(const_cast<void*>(map)) : nullptr; }

	static Map* Of(const MapAccess* access) { return Of(access->_map); }

	static void Free(void* block)
	{
		if (block)
			systemMethodTable.Free(block);
	}

	static Int GetCount(const MapAccess* access)
	{
		const Map* map = Of(access);
		return map ? map->GetCount() : 0;
	}

	static MapInsertion Insert(const MapAccess* access, const void* key, Bool& created)
	{
		// Cleared first so that the caller gets a defined answer even when the map is not in use.
		created = false;
		Map* map = Of(access);
		return map ? KEYS::Insert(*map, key, created) : MapInsertion{WrongMode(), nullptr, nullptr};
	}

	static MapInsertion InsertMove(const MapAccess* access, void* key, Bool& created)
	{
		created = false;
		Map* map = Of(access);
		// When the map is not in use the key is not moved, so the caller still has it.
		return map ? KEYS::InsertMove(*map, key, created) : MapInsertion{WrongMode(), nullptr, nullptr};
	}

	static void* Find(const MapAccess* access, const void* key)
	{
		const Map* map = Of(access);
		Node* node = map ? map->Find(KEYS::Of(key)) : nullptr;
		// Null means either that the key is missing or that the map is not in use; callers cannot
		// tell which.
		return node ? &node->_value : nullptr;
	}

	static const void* FindConst(const MapAccess* access, const void* key) { return Find(access, key); }

	static Bool Erase(const MapAccess* access, const void* key)
	{
		Map* map = Of(access);
		return map && map->Erase(KEYS::Of(key));
	}

	static typename Map::Iterator Resume(Map& map, const MapAccessIterator& at)
	{
		auto* node = static_cast<Node*>(at._current);
		// A negative position means that only the node is known, so the map has to search for its
		// place. With position 3 the iterator is rebuilt directly from bucket 3, the node and the
		// one before it.
		return at._position < 0 ? map.Locate(node) : map.At(at._position, node, static_cast<Node*>(at._previous));
	}

	static void Store(MapAccessIterator& into, const typename Map::Iterator& it)
	{
		// The _map field is left alone, so the iterator stays tied to the same map.
		into._current = it.GetNode();
		into._position = it.GetPosition();
		into._previous = it.GetPrevious();
	}

	static MapAccessIterator EraseAt(const MapAccess* access, const MapAccessIterator& at)
	{
		MapAccessIterator result = at;
		Map* map = Of(access);
		if (!map || !at._current)
		{
			// With nothing to erase, a position of -1 becomes 0, so the returned iterator no
			// longer asks for a search.
			if (result._position < 0)
				result._position = 0;
			return result;
		}
		// The erased node must not be used again, so the result takes over the iterator that Erase
		// returns.
		Store(result, map->Erase(Resume(*map, at)));
		return result;
	}

	static void Reset(const MapAccess* access)
	{
		if (Map* map = Of(access))
			map->Reset();
	}

	static void Flush(const MapAccess* access)
	{
		if (Map* map = Of(access))
			map->Flush();
	}

	static ErrorMarker CopyFrom(const MapAccess* access, const MapAccess* other)
	{
		Map* map = Of(access);
		// Equal tables mean the same map type, which is what makes the cast inside Of(other)
		// valid. The check therefore has to come before that call.
		if (!map || other->_table != access->_table)
			return WrongMode();
		const Map* source = Of(other);
		// Copying a map onto itself must end here, because the flush below would empty the source
		// as well.
		if (source == map)
			return nullptr;
		map->Flush();
		// A source that is not in use counts as empty: the target is already flushed and the copy
		// succeeds.
		if (!source)
			return nullptr;
		for (const Node& node : *const_cast<Map*>(source))
		{
			Bool created = false;
			// Any failure ends the copy as out of memory and nothing is rolled back. If the third
			// value cannot be copied, the map keeps two full entries and a third whose value was
			// not copied.
			const MapInsertion inserted = KEYS::Insert(*map, &node._key, created);
			if (!inserted._entry || VALUES::Copy(static_cast<Node*>(inserted._entry)->_value, node._value) != nullptr)
				return CreateErrorAtLocation(&COPY_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		}
		return nullptr;
	}

	static ErrorMarker OutOfMemory(const MapAccess*) { return CreateErrorAtLocation(&NO_MEMORY_LOCATION, ERRORKIND::OUT_OF_MEMORY); }

	static const DataType* GetKeyType(const MapAccess*) { return KEYS::KeyType(); }

	static const DataType* GetValueType(const MapAccess*) { return VALUES::ValueType(); }

	static String*& ToString(String*& out, const MapAccess* access, const FormatStatement* const* format)
	{
		// Built apart from out, which is replaced only once the text is complete. Two entries give
		// "{k1->v1,k2->v2}"; an empty map, or one not in use, gives "{}".
		String* text = nullptr;
		AppendTextToString(text, "{");
		if (Map* map = Of(access))
		{
			Bool first = true;
			for (const Node& node : *map)
			{
				if (!std::exchange(first, false))
					AppendTextToString(text, ",");
				KEYS::AppendText(text, node._key, format);
				AppendTextToString(text, "->");
				VALUES::AppendText(text, node._value, format);
			}
		}
		AppendTextToString(text, "}");
		if (out)
			ReleaseStringRef(out);
		out = text;
		return out;
	}

	static Int GetMemoryUsage(const MapAccess* access)
	{
		const Map* map = Of(access);
		if (!map)
			return ACCESSOR_SIZE;
		// Each bucket is counted with one pointer to it. For 8 buckets and 3 entries the result is
		// 16 + 8 * BUCKET_SIZE + 3 * sizeof(Node); memory that keys or values own elsewhere is not
		// included.
		constexpr Int BUCKET_SIZE = Int(sizeof(typename Map::Bucket) + sizeof(typename Map::Bucket*));
		return ACCESSOR_SIZE + BUCKET_SIZE * map->GetBucketCount() + Int(sizeof(Node)) * map->GetCount();
	}

	static void Begin(const MapAccess* access, MapAccessIterator* iterator, Bool atEnd)
	{
		Map* map = Of(access);
		iterator->_map = map;
		// A null node marks the end, so a map that is not in use starts at its end. Otherwise the
		// walk starts with the head of position 0.
		iterator->_current = map && !atEnd ? map->GetListedHead(0) : nullptr;
		iterator->_position = 0;
		iterator->_previous = nullptr;
	}

	// An iterator owns nothing, so a plain copy is enough and EndIterator has nothing to release.
	static void CopyIterator(MapAccessIterator* destination, const MapAccessIterator* source) { *destination = *source; }

	static void EndIterator(MapAccessIterator*) {}

	// Only the node counts, so any two iterators at their end are equal, even from different maps.
	static Bool IteratorsEqual(const MapAccessIterator* a, const MapAccessIterator* b) { return a->_current == b->_current; }

	// At the end nothing happens.
	static void Step(MapAccessIterator* iterator)
	{
		if (!iterator->_current)
			return;
		// The map pointer was checked by Begin and is not checked again, so an iterator must not
		// outlive a change of the record's mode.
		typename Map::Iterator it = Resume(*static_cast<Map*>(iterator->_map), *iterator);
		++it;
		Store(*iterator, it);
	}

	static void GetKeyAndValue(const MapAccessIterator* iterator, const void** key, void** value)
	{
		// At the end both results are null, so callers can test the key instead of the iterator.
		auto* node = static_cast<Node*>(iterator->_current);
		*key = node ? &node->_key : nullptr;
		*value = node ? &node->_value : nullptr;
	}

	static void GetConstKeyAndValue(const MapAccessIterator* iterator, const void** key, const void** value)
	{
		// A const void** cannot be passed as a void**, so the value goes through a local pointer.
		void* writable = nullptr;
		GetKeyAndValue(iterator, key, &writable);
		*value = writable;
	}

	static void Fill(MapAccessTable& table)
	{
		// The order is that of MapAccessTable. Slots such as Reset and Flush share a signature, so
		// a swap would still compile. Five iterator functions appear twice because the table has
		// separate slots for writable and const iteration.
		table = {&Free, &GetCount, &Insert, &InsertMove, &FindConst, &Find, &Erase, &EraseAt, &Reset, &Flush, &CopyFrom, &OutOfMemory, &GetKeyType,
			&GetValueType, &ToString, &GetMemoryUsage, &Begin, &Begin, &CopyIterator, &CopyIterator, &EndIterator, &EndIterator, &IteratorsEqual,
			&IteratorsEqual, &Step, &Step, &GetKeyAndValue, &GetConstKeyAndValue};
	}
};

} // namespace tarvo::mapslots
