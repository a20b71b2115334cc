/*
 * Keeps a dictionary in one of three states, empty, fast or general, and gives the operations that
 * fill, search, copy, compare and destroy it. The mode field tells which map in the record's union
 * is alive, so code that touches a map branches on it first. The three setters meet in Store,
 * which readies the record for the key's type and then inserts; a plain 4-byte key can start a
 * fast map, and a later key of another type has its entries rebuilt as a general one. Lookups and
 * erasing never change the mode. Errors come back as markers, while cloning reports failure as
 * null.
 */
#include "implementation/dictionaries/datadictionaryrecord.h"

#include <cstring>
#include <new>
#include <utility>

#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

constexpr SourceLocation STORE_FAILED_LOCATION{"resultbase", 987, nullptr};

// Keys of one type that promises bitwise equality match by their bytes, so
// that a NaN key finds itself; other keys go to the type's equality.
Bool KeysEqual(const DataType* storedType, const void* stored, const DataType* type, const void* value)
{
	// The empty key has no type and matches just another empty key.
	if (!storedType || !type)
		return !storedType && !type;
	if (storedType == type && type->Has(VALUEKIND::BITWISE_EQUAL))
		return memcmp(stored, value, size_t(type->_size)) == 0;
	// Two different object reference types may still hold equal keys, so they reach the equality
	// test although the type pointers differ.
	const Bool similar = storedType == type || (storedType->Has(VALUEKIND::OBJECT_REF) && type->Has(VALUEKIND::OBJECT_REF)) ||
						 DataTypesMatch(storedType, type);
	return similar && type->_operations.IsEqual(type, value, stored, 0);
}

// The empty key or value hashes to 0. Both DataKeyHash overloads end here, so a key given as a
// pointer and type hashes like the Data stored in the map.
UInt HashValue(const DataType* type, const void* value)
{
	return type ? type->_operations.GetHashCode(type, value) : 0;
}

// Expects that no map is alive in the record: the new one is built straight over the union's
// storage, and entries of a live map would never be destroyed. The key type is left to the caller.
void InitMap(DataDictionaryRecord* record, DICTIONARYMODE mode)
{
	record->_mode = mode;
	if (mode == DICTIONARYMODE::FAST)
		new (&record->_fastData) FastDataMap();
	else if (mode == DICTIONARYMODE::GENERAL)
		new (&record->_data) GeneralDataMap();
}

// A fast map's entries moved into a new general map; the record is unchanged on failure.
ErrorMarker ConvertToGeneral(DataDictionaryRecord* record)
{
	// Built aside, with values copied and not moved, so that an early return drops this map and
	// leaves the fast one whole.
	GeneralDataMap converted;
	for (FastDataMap::Node& node : record->_fastData)
	{
		Data key;
		Bool created = false;
		// The word's leading bytes are the key's own bytes, as FastKeyWord put them there, so its
		// address serves as the address of a value of the key type.
		if (key.Set(record->_keyType, &node._key) != nullptr)
			return CreateErrorAtLocation(&DICTIONARY_CONVERT_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		const GeneralDataMap::InsertResult inserted = converted.FindOrInsert(std::move(key), created);
		if (!inserted._node || CopyDataValue(inserted._node->_value, node._value) != nullptr)
			return CreateErrorAtLocation(&DICTIONARY_CONVERT_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	// Nothing after this point can report failure. The old map has to be destroyed before the new
	// one is built, since both share the same storage.
	record->_fastData.~FastDataMap();
	record->_keyType = nullptr;
	record->_mode = DICTIONARYMODE::GENERAL;
	new (&record->_data) GeneralDataMap(std::move(converted));
	return nullptr;
}

// Stores value (taken over) under key; mayMove lets a general key be moved out of the caller's Data.
ErrorMarker Store(DataDictionaryRecord* record, Data& key, Bool mayMove, Data& value)
{
	// Read before the key can be moved out below.
	const DataType* keyType = key.GetType();
	// A conversion done here stays even if the insertion below fails. Once this succeeds in fast
	// mode, the key's type equals the record's.
	if (ErrorMarker error = PrepareRecordForKey(record, keyType, [record](DICTIONARYMODE mode) { InitMap(record, mode); },
			[record] { return ConvertToGeneral(record); }))
		return error;
	Bool created = false;
	if (record->_mode == DICTIONARYMODE::FAST)
	{
		const FastDataMap::InsertResult inserted = record->_fastData.FindOrInsert(FastKeyWord(keyType, DataValue(key)), created);
		if (!inserted._node)
			return CreateErrorAtLocation(&STORE_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		// An existing entry keeps its node and key; only the value changes.
		inserted._node->_value = std::move(value);
		return nullptr;
	}
	Data built;
	if (mayMove)
		built = std::move(key);
	else if (ErrorMarker error = CopyDataValue(built, key))
		return error;
	const GeneralDataMap::InsertResult inserted = record->_data.FindOrInsert(std::move(built), created);
	if (!inserted._node)
		return CreateErrorAtLocation(&STORE_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	// Assigned for new and existing entries alike, so the last store under a key wins. The value
	// is taken over only now; after a failed insertion the caller still has it, though a movable
	// key may already be gone.
	inserted._node->_value = std::move(value);
	return nullptr;
}

// Equal counts and a match in b for each entry of a are enough, because keys are unique within a
// map. The order of entries plays no part.
template <typename MAP>
Bool MapsEqual(const MAP& a, const MAP& b, Int32 mode)
{
	if (a.GetCount() != b.GetCount())
		return false;
	for (const typename MAP::Node& node : const_cast<MAP&>(a))
	{
		const typename MAP::Node* other = b.Find(node._key);
		if (!other || !DictionaryValuesEqual(node._value, other->_value, mode))
			return false;
	}
	return true;
}

// A plain sum makes the result independent of entry order, as equal maps may be filled
// differently. Entries with key and value hashes (2, 5) and (1, 3) give 67 + 34 = 101 either way
// round.
template <typename MAP>
UInt MapHashCode(const MAP& map)
{
	UInt sum = 0;
	for (const typename MAP::Node& node : const_cast<MAP&>(map))
		sum += node._hash * 31 + HashValue(node._value.GetType(), DataValue(node._value));
	return sum;
}

// Every entry of source, in its order, through copyKey (the new entry or null) and a copy of the value.
template <typename MAP, typename COPYKEY>
Bool CopyEntries(const MAP& source, COPYKEY&& copyKey)
{
	for (const typename MAP::Node& node : const_cast<MAP&>(source))
	{
		typename MAP::Node* inserted = copyKey(node);
		if (!inserted || CopyDataValue(inserted->_value, node._value) != nullptr)
			return false;
	}
	return true;
}

void DestroyVoid(void* record)
{
	DestroyRecord(static_cast<DataDictionaryRecord*>(record));
}

} // namespace

// The masked flags are compared with the whole mask, so a type carrying just some of the bits
// fails. The size limit makes the key fit one 8-byte word: a 12-byte type goes to the general map
// whatever its flags, as does the empty key.
Bool IsFastKeyType(const DataType* type)
{
	return type && (type->_flags & FAST_KEY_MASK) == FAST_KEY_MASK && type->_size >= 1 && type->_size <= 8;
}

UInt FastKeyWord(const DataType* keyType, const void* value)
{
	// Starting from zero matters for keys shorter than 8 bytes: leftover bytes would make equal
	// keys give different words. The size must not exceed 8, which IsFastKeyType ensures for a
	// fast record's key type.
	UInt word = 0;
	memcpy(&word, value, size_t(keyType->_size));
	return word;
}

const void* DataValue(const Data& data)
{
	const DataType* type = data.GetType();
	return type ? type->_operations.BoxGetPointer(type, data.GetBox()) : nullptr;
}

ErrorMarker CopyDataValue(Data& dst, const Data& src)
{
	if (src.IsEmpty())
	{
		dst.Reset();
		return nullptr;
	}
	return dst.Set(src.GetType(), DataValue(src));
}

Bool DictionaryValuesEqual(const Data& a, const Data& b, Int32 mode)
{
	const DataType* typeA = a.GetType();
	const DataType* typeB = b.GetType();
	if (!typeA || !typeB)
		return !typeA && !typeB;
	const Bool similar = typeA == typeB || (typeA->Has(VALUEKIND::OBJECT_REF) && typeB->Has(VALUEKIND::OBJECT_REF)) || DataTypesMatch(typeA, typeB);
	return similar && typeA->_operations.BoxIsEqual(typeA, a.GetBox(), b.GetBox(), mode == 1 ? 1 : 0);
}

// Leaves the value in out untouched on a miss, so GetDictionaryData clears it beforehand. When the
// shared error is not set up, a generic null-return error takes its place.
Result<Data>& AnswerLookup(Result<Data>& out, const Data* found)
{
	if (found)
		out._error = CopyDataValue(out._value, *found);
	else if (ErrorInterface*& notFound = DictionaryNotFoundError())
		out._error = HandOverErrorCopy(&notFound);
	else
		out._error = PrivateGetNullReturnError(1);
	return out;
}

ErrorMarker WrongKeyTypeError()
{
	ErrorInterface* error = nullptr;
	internal::TakeDefaultError(error, illegalArgumentErrorClass);
	return HandOverErrorMove(&error);
}

UInt DataKeyHash::Hash(const Data& key)
{
	return HashValue(key.GetType(), DataValue(key));
}

UInt DataKeyHash::Hash(const ConstDataPtr& key)
{
	return HashValue(key._type, key._value);
}

Bool DataKeyEqual::Equal(const Data& stored, const Data& key)
{
	return KeysEqual(stored.GetType(), DataValue(stored), key.GetType(), DataValue(key));
}

Bool DataKeyEqual::Equal(const Data& stored, const ConstDataPtr& key)
{
	return KeysEqual(stored.GetType(), DataValue(stored), key._type, key._value);
}

void ConstructRecord(DataDictionaryRecord* record)
{
	new (record) DataDictionaryRecord();
}

// Ends with an empty record that can be filled again, and a second call does nothing.
void DestroyRecord(DataDictionaryRecord* record)
{
	if (record->_mode == DICTIONARYMODE::FAST)
		record->_fastData.~FastDataMap();
	else if (record->_mode == DICTIONARYMODE::GENERAL)
		record->_data.~GeneralDataMap();
	record->_mode = DICTIONARYMODE::EMPTY;
	record->_keyType = nullptr;
}

ErrorMarker CopyRecord(DataDictionaryRecord* target, const DataDictionaryRecord* source)
{
	// With equal modes the target's map is kept and flushed further down instead of being rebuilt.
	if (target->_mode != source->_mode)
	{
		DestroyRecord(target);
		InitMap(target, source->_mode);
	}
	// Set after DestroyRecord, which clears the key type.
	target->_keyType = source->_keyType;
	// Must precede the flush, which would otherwise wipe the very entries to be copied.
	if (target == source)
		return nullptr;
	Bool copied = true;
	if (source->_mode == DICTIONARYMODE::FAST)
	{
		FastDataMap& map = target->_fastData;
		map.Flush();
		copied = CopyEntries(source->_fastData, [&map](const FastDataMap::Node& node) {
			Bool created = false;
			return map.FindOrInsert(node._key, created)._node;
		});
	}
	else if (source->_mode == DICTIONARYMODE::GENERAL)
	{
		GeneralDataMap& map = target->_data;
		map.Flush();
		copied = CopyEntries(source->_data, [&map](const GeneralDataMap::Node& node) -> GeneralDataMap::Node* {
			Data key;
			Bool created = false;
			if (CopyDataValue(key, node._key) != nullptr)
				return nullptr;
			return map.FindOrInsert(std::move(key), created)._node;
		});
	}
	if (copied)
		return nullptr;
	// A partial copy is thrown away rather than left for the caller to see.
	DestroyRecord(target);
	return CreateErrorAtLocation(&DICTIONARY_COPY_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// The target must hold no live map, as the new one is constructed over its storage. The source's
// moved-from map still needs its destructor, which DestroyRecord runs before marking the source
// empty.
void MoveRecord(DataDictionaryRecord* target, DataDictionaryRecord* source)
{
	target->_mode = source->_mode;
	target->_keyType = source->_keyType;
	if (source->_mode == DICTIONARYMODE::FAST)
		new (&target->_fastData) FastDataMap(std::move(source->_fastData));
	else if (source->_mode == DICTIONARYMODE::GENERAL)
		new (&target->_data) GeneralDataMap(std::move(source->_data));
	DestroyRecord(source);
}

void RebuildRecord(DataDictionaryRecord* record, DICTIONARYMODE mode, const DataType* keyType)
{
	DestroyRecord(record);
	InitMap(record, mode);
	record->_keyType = keyType;
}

void FreeDictionary(DataDictionaryRecord* record)
{
	// The block goes back whatever the count says.
	static_cast<void>(systemMethodTable.FreeObject(record, &DestroyVoid));
}

DataDictionaryRecord* AllocDictionary(const SourceLocation* location)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(DataDictionaryRecord)), location);
	return block ? new (block) DataDictionaryRecord() : nullptr;
}

DataDictionaryRecord* CloneDictionary(const SourceLocation* location, const DataDictionaryRecord* source)
{
	DataDictionaryRecord* copy = AllocDictionary(location);
	if (!copy)
		return nullptr;
	// The error itself is dropped; callers learn of it through the null result.
	if (CopyRecord(copy, source) != nullptr)
	{
		FreeDictionary(copy);
		return nullptr;
	}
	return copy;
}

ErrorMarker SetDictionaryData(DataDictionaryRecord* record, const Data& key, const Data& value)
{
	// The copy comes first: a failed one leaves the map as it was.
	Data copy;
	if (ErrorMarker error = CopyDataValue(copy, value))
		return error;
	return Store(record, const_cast<Data&>(key), false, copy);
}

// The key is moved out only in general mode; a fast map reads its raw word and leaves the key as
// it was.
ErrorMarker SetDictionaryDataMove(DataDictionaryRecord* record, Data&& key, Data&& value)
{
	return Store(record, key, true, value);
}

ErrorMarker SetDictionaryDataTakingValue(DataDictionaryRecord* record, const Data& key, Data&& value)
{
	return Store(record, const_cast<Data&>(key), false, value);
}

Result<Data>& GetDictionaryData(Result<Data>& out, const DataDictionaryRecord* record, const ConstDataPtr& key)
{
	out._error = nullptr;
	out._value.Reset();
	const Data* found = nullptr;
	if (record->_mode == DICTIONARYMODE::GENERAL)
	{
		if (const GeneralDataMap::Node* node = record->_data.Find(key))
			found = &node->_value;
	}
	else if (record->_mode == DICTIONARYMODE::FAST)
	{
		// Checked before the word is built, because FastKeyWord copies as many bytes as the key's
		// type says, and equal words of different types are not the same key.
		if (key._type != record->_keyType)
		{
			out._error = WrongKeyTypeError();
			return out;
		}
		if (const FastDataMap::Node* node = record->_fastData.Find(FastKeyWord(key._type, key._value)))
			found = &node->_value;
	}
	return AnswerLookup(out, found);
}

// A fast map cannot hold a key of another type, so such a request ends quietly, unlike in
// GetDictionaryData. Erasing the last entry leaves the mode as it is.
ErrorMarker EraseDictionaryData(DataDictionaryRecord* record, const ConstDataPtr& key)
{
	if (record->_mode == DICTIONARYMODE::GENERAL)
		static_cast<void>(record->_data.Erase(key)); // a missing key is no error
	else if (record->_mode == DICTIONARYMODE::FAST && key._type == record->_keyType)
		static_cast<void>(record->_fastData.Erase(FastKeyWord(key._type, key._value))); // a missing key is no error
	return nullptr;
}

// Mode and key type survive, so a fast record emptied here still turns general when a key of
// another type is stored.
void ResetDictionary(DataDictionaryRecord* record)
{
	if (record->_mode == DICTIONARYMODE::FAST)
		record->_fastData.Reset();
	else if (record->_mode == DICTIONARYMODE::GENERAL)
		record->_data.Reset();
}

Bool IsDictionaryEmpty(const DataDictionaryRecord* record)
{
	if (record->_mode == DICTIONARYMODE::FAST)
		return record->_fastData.GetCount() == 0;
	if (record->_mode == DICTIONARYMODE::GENERAL)
		return record->_data.GetCount() == 0;
	return true;
}

// A null b stands for a dictionary in empty mode. Different modes count as unequal before any
// entry is looked at, and fast maps must also share the key type, since their words alone do not
// tell it.
Bool AreDictionariesEqual(const DataDictionaryRecord* a, const DataDictionaryRecord* b, Int32 mode)
{
	if (!b)
		return a->_mode == DICTIONARYMODE::EMPTY;
	if (a->_mode != b->_mode)
		return false;
	if (a->_mode == DICTIONARYMODE::FAST)
		return a->_keyType == b->_keyType && MapsEqual(a->_fastData, b->_fastData, mode);
	if (a->_mode == DICTIONARYMODE::GENERAL)
		return MapsEqual(a->_data, b->_data, mode);
	return true;
}

UInt GetDictionaryHashCode(const DataDictionaryRecord* record)
{
	if (record->_mode == DICTIONARYMODE::FAST)
		return MapHashCode(record->_fastData);
	if (record->_mode == DICTIONARYMODE::GENERAL)
		return MapHashCode(record->_data);
	return 0;
}

} // namespace tarvo
