// Map access tables: 28 operations through which the serializer walks, fills
// and prints a map member without knowing its key and value types. A map
// member's access function hands out the table with the map's address.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

struct DataType;
struct MapAccessTable;
class String;
class FormatStatement;

// What an access function gives: the table and the map it works on.
struct MapAccess
{
	const MapAccessTable* _table;
	void* _map;
};

// A position in a map: its entry (null at the end), the entry's bucket in the
// used-bucket list (negative: found again from the entry) and the entry
// before it in its chain (null for a chain's head).
struct MapAccessIterator
{
	// The serializer's own word.
	void* _owner;
	void* _current;
	void* _map;
	Int _position;
	void* _previous;
};

// The entry found or made with the address of its value, or an error.
struct MapInsertion
{
	ErrorMarker _error;
	void* _value;
	void* _entry;
};

struct MapAccessTable
{
	// Frees a block of the serializer's through the system table (null: nothing).
	void (*Free)(void* block);
	Int (*GetCount)(const MapAccess* access);
	// The entry of key, made with an empty value when missing (created set);
	// the key is copied, or moved out of the caller's value.
	MapInsertion (*Insert)(const MapAccess* access, const void* key, Bool& created);
	MapInsertion (*InsertMove)(const MapAccess* access, void* key, Bool& created);
	const void* (*FindConst)(const MapAccess* access, const void* key);
	void* (*Find)(const MapAccess* access, const void* key);
	Bool (*Erase)(const MapAccess* access, const void* key);
	// Erases the entry at the iterator; the iterator on the entry after it.
	MapAccessIterator (*EraseAt)(const MapAccess* access, const MapAccessIterator& at);
	// Every entry destroyed; Reset frees the tables, Flush keeps them.
	void (*Reset)(const MapAccess* access);
	void (*Flush)(const MapAccess* access);
	ErrorMarker (*CopyFrom)(const MapAccess* access, const MapAccess* other);
	ErrorMarker (*OutOfMemory)(const MapAccess* access);
	const DataType* (*GetKeyType)(const MapAccess* access);
	const DataType* (*GetValueType)(const MapAccess* access);
	String*& (*ToString)(String*& out, const MapAccess* access, const FormatStatement* const* format);
	Int (*GetMemoryUsage)(const MapAccess* access);
	// Iterators, in pairs for writable and read-only walks.
	void (*Begin)(const MapAccess* access, MapAccessIterator* iterator, Bool atEnd);
	void (*BeginConst)(const MapAccess* access, MapAccessIterator* iterator, Bool atEnd);
	void (*CopyIterator)(MapAccessIterator* destination, const MapAccessIterator* source);
	void (*CopyConstIterator)(MapAccessIterator* destination, const MapAccessIterator* source);
	void (*EndIterator)(MapAccessIterator* iterator);
	void (*EndConstIterator)(MapAccessIterator* iterator);
	Bool (*IteratorsEqual)(const MapAccessIterator* a, const MapAccessIterator* b);
	Bool (*ConstIteratorsEqual)(const MapAccessIterator* a, const MapAccessIterator* b);
	void (*Step)(MapAccessIterator* iterator);
	void (*StepConst)(MapAccessIterator* iterator);
	void (*GetKeyAndValue)(const MapAccessIterator* iterator, const void** key, void** value);
	void (*GetConstKeyAndValue)(const MapAccessIterator* iterator, const void** key, const void** value);
};

static_assert(sizeof(MapAccessTable) == 28 * 8);

// A table and the flag byte that guards its filling (0 clear, 1 being filled, 2 filled).
struct GuardedMapAccessTable
{
	MapAccessTable _table;
	std::atomic<UInt8> _flag;
};

// Called with the map member's address and the serializer's accessor, which it fills and returns.
using MapAccessFunction = MapAccess* (*)(void* member, MapAccess* accessor);

} // namespace tarvo
