// Objects that carry settings: "tarvo.DataDictionaryObjectInterface#1" and the
// classes that implement it (empty, plain, locked, synchronised and a view on
// a DataDictionary variable owned by someone else).
#pragma once

#include "tarvo/data.h"
#include "tarvo/datadictionaryiterator.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

inline constexpr char DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID[] = "tarvo.DataDictionaryObjectEmptyClass";
inline constexpr char DATA_DICTIONARY_OBJECT_CLASS_ID[] = "tarvo.DataDictionaryObjectClass";
inline constexpr char DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID[] = "tarvo.DataDictionaryObjectLockedClass";
// Threads may store new keys and read keys whose values are not being stored
// at the same time, without a lock. It refuses EraseData, and GetHashCode
// stops. The caller keeps these apart from every other call on the object:
// the first SetData, the first entry of a fast dictionary under a key of
// another type (which makes it general), storing a key's value while
// another thread stores or reads that key, Reset, copying and destroying.
inline constexpr char DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID[] = "tarvo.DataDictionaryObjectSyncedClass";
inline constexpr char DATA_DICTIONARY_OBJECT_REFERENCE_CLASS_ID[] = "tarvo.DataDictionaryObjectReferenceClass";

// The methods of "tarvo.DataDictionaryObjectInterface#1" in slot order, each
// called with the implementing component's address first.
struct DataDictionaryObjectMethods
{
	static constexpr Int SET_DATA = 0;
	static constexpr Int GET_DATA = 1;
	static constexpr Int ERASE_DATA = 2;
	static constexpr Int RESET = 3;
	static constexpr Int IS_EMPTY = 4;
	static constexpr Int INIT_ITERATOR = 5;

	// The value is taken over: on success the caller's Data is left empty.
	using SetDataMethod = ErrorMarker (*)(void* self, const Data& key, Data&& value);
	using GetDataMethod = Result<Data>& (*)(void* self, Result<Data>& out, const ConstDataPtr& key);
	using EraseDataMethod = ErrorMarker (*)(void* self, const ConstDataPtr& key);
	using ResetMethod = void (*)(void* self);
	using IsEmptyMethod = Bool (*)(const void* self);
	using InitIteratorMethod = void (*)(const void* self, DataDictionaryIterator* iterator, Bool atEnd);
};

// The own methods of "tarvo.DataDictionaryReferenceObjectInterface#1".
struct DataDictionaryReferenceObjectMethods
{
	static constexpr Int INIT = 0;
	static constexpr Int INIT_READ_ONLY = 1;
	static constexpr Int GET_DATA_CONTAINER = 2;

	using InitMethod = ErrorMarker (*)(void* self, DataDictionaryRecord** dictionary);
	using InitReadOnlyMethod = ErrorMarker (*)(void* self, DataDictionaryRecord* const* dictionary);
	// The variable; without one a variable that holds no dictionary.
	using GetDataContainerMethod = DataDictionaryRecord* const* (*)(const void* self);
};

} // namespace tarvo
