// The record's member description and its helper: the mode and key type
// travel in the helper, the entries as one of the two maps.
#include "implementation/dictionaries/datadictionaryserialize.h"

#include <new>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/serializedmembers.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/id.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

// Tells the serializer how to store a dictionary record, with a small helper object standing
// beside the record. DescribeDictionaryRecord first registers the helper with its hooks and then
// hands over the member list. On writing, the hook copies the record's mode and key type into the
// helper. On reading, the hook rebuilds the record from the helper as those members arrive, so the
// record has its shape before the map entries, which come later in the list.
constexpr SourceLocation HELPER_LOCATION{"dataserialize", 68, nullptr};

// Evaluated at compile time so that the results can be case labels. Each name must match its
// string in the member list letter for letter, or its case is never reached.
constexpr UInt MemberHash(const char* name)
{
	return HashIdText(name, IdTextLength(name));
}

constexpr UInt FAST_MODE_HASH = MemberHash("_fastMode");
constexpr UInt MODE_HASH = MemberHash("_mode");
constexpr UInt KEY_TYPE_HASH = MemberHash("_keyType");

// The map members lie where the record keeps its map.
constexpr Int MAP_OFFSET = 16;
// Flags and values of the helper members, the maps and the markers.
constexpr UInt32 FAST_MODE_FLAGS = 0xD0;
constexpr UInt32 MODE_FLAGS = 0xE1;
constexpr UInt32 KEY_TYPE_FLAGS = 0x40C0;
constexpr UInt32 FAST_VALUE_FLAGS = 0x10400;
constexpr UInt32 FAST_KEY_FLAGS = 0x18400;
constexpr UInt32 MAP_FLAGS = 0x400;
constexpr UInt32 ELSE_FLAGS = 2;
constexpr UInt32 END_FLAGS = 4;
// The two conditions equal the stored values of SERIALIZEDMODE::FAST and SERIALIZEDMODE::GENERAL,
// so they have to change together.
constexpr Int FAST_CONDITION = 1;
constexpr Int GENERAL_CONDITION = 2;

// A fast map needs a key type that stores as a raw word; anything else from
// a document leaves the record empty.
ErrorMarker MakeFast(DataDictionaryRecord* record, const DataType* keyType)
{
	if (!IsFastKeyType(keyType))
	{
		DestroyRecord(record);
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	}
	RebuildRecord(record, DICTIONARYMODE::FAST, keyType);
	return nullptr;
}

} // namespace

void* AllocateSerializeHelper()
{
	void* block = systemMethodTable.Alloc(Int(sizeof(DataDictionarySerializeHelper)), &HELPER_LOCATION);
	// The braces zero the helper, so before anything is read it says mode EMPTY, no key type and
	// no fast mode.
	return block ? new (block) DataDictionarySerializeHelper{} : nullptr;
}

void FreeSerializeHelper(void* helper)
{
	// No destructor runs: the helper holds only plain values, and its key type pointer is
	// borrowed.
	if (helper)
		systemMethodTable.Free(helper);
}

ErrorMarker ReadSerializeHook(void* record, void* helper, UInt memberHash)
{
	const auto* read = static_cast<const DataDictionarySerializeHelper*>(helper);
	auto* dictionary = static_cast<DataDictionaryRecord*>(record);
	switch (memberHash)
	{
	case FAST_MODE_HASH:
		if (read->_fastMode)
			return MakeFast(dictionary, read->_keyType);
		// A general record takes no key type, since each key is a Data that carries its own.
		RebuildRecord(dictionary, DICTIONARYMODE::GENERAL, nullptr);
		return nullptr;
	case KEY_TYPE_HASH:
		return MakeFast(dictionary, read->_keyType);
	case MODE_HASH:
		// A fast record waits for its key type.
		DestroyRecord(dictionary);
		// A stored 2 builds the general map at once. With 1 the record stays empty until the
		// _keyType case makes it fast; 0 or an unknown value leaves it empty for good.
		if (read->_mode == SERIALIZEDMODE::GENERAL)
			RebuildRecord(dictionary, DICTIONARYMODE::GENERAL, nullptr);
		return nullptr;
	default:
		return nullptr;
	}
}

ErrorMarker WriteSerializeHook(void* record, void* helper, UInt memberHash)
{
	// Both helper members are filled on the _mode call, because _keyType follows it in the list.
	if (memberHash != MODE_HASH)
		return nullptr;
	const auto* dictionary = static_cast<const DataDictionaryRecord*>(record);
	auto* written = static_cast<DataDictionarySerializeHelper*>(helper);
	// Starting from empty means a record without a map writes mode 0 and a null key type, whatever
	// the helper held before.
	written->_keyType = nullptr;
	written->_mode = SERIALIZEDMODE::EMPTY;
	if (dictionary->_mode == DICTIONARYMODE::FAST)
	{
		written->_mode = SERIALIZEDMODE::FAST;
		written->_keyType = dictionary->_keyType;
	}
	else if (dictionary->_mode == DICTIONARYMODE::GENERAL)
		written->_mode = SERIALIZEDMODE::GENERAL;
	return nullptr;
}

ErrorMarker DescribeDictionaryRecord(const DataType*, DataSerializer* stream)
{
	if (ErrorMarker error = DescribeHelper(stream, {&AllocateSerializeHelper, &FreeSerializeHelper, &ReadSerializeHook, &WriteSerializeHook}))
		return error;
	const DataType* data = GetBuiltinDataType(BUILTIN_DATA_INDEX);
	// _mode has to stay ahead of _keyType: its read case destroys the record and would throw away
	// a fast map already built. The first three offsets count from the helper, the map offsets
	// from the record.
	const MemberDeclaration members[] = {
		{"_fastMode", GetBuiltinDataType(BUILTIN_BOOL_INDEX), offsetof(DataDictionarySerializeHelper, _fastMode), nullptr, FAST_MODE_FLAGS},
		{"_mode", GetBuiltinDataType(BUILTIN_UCHAR_INDEX), offsetof(DataDictionarySerializeHelper, _mode), nullptr, MODE_FLAGS, FAST_CONDITION,
			FAST_CONDITION},
		{"_keyType", GetFixedDataType(FIXEDTYPE::DATATYPE), offsetof(DataDictionarySerializeHelper, _keyType), nullptr, KEY_TYPE_FLAGS},
		{"_fastData", data, MAP_OFFSET, reinterpret_cast<const void*>(&AccessFastMap), FAST_VALUE_FLAGS},
		{"_fastData", GetBuiltinDataType(BUILTIN_INT64_INDEX), 0, nullptr, FAST_KEY_FLAGS},
		{nullptr, nullptr, 0, nullptr, ELSE_FLAGS, GENERAL_CONDITION, GENERAL_CONDITION},
		{"_data", data, MAP_OFFSET, reinterpret_cast<const void*>(&AccessGeneralMap), MAP_FLAGS},
		{"_data", data, 0, nullptr, MAP_FLAGS},
		{nullptr, nullptr, 0, nullptr, END_FLAGS},
	};
	return DescribeMembers(stream, members);
}

} // namespace tarvo
