// What a dictionary record declares to the serializer: a helper record with
// the stored mode and key type, the hooks that rebuild the record while it is
// read, and the fast and general maps through their access tables.
#pragma once

#include "implementation/documents/mapaccesstable.h"
#include "implementation/dictionaries/datadictionaryrecord.h"

namespace tarvo
{

class DataSerializer;

// Documents store the mode as 0 empty, 1 fast, 2 general.
enum class SERIALIZEDMODE : UChar
{
	EMPTY = 0,
	FAST = 1,
	GENERAL = 2,
};

struct DataDictionarySerializeHelper
{
	SERIALIZEDMODE _mode;
	// Fast: the type of every key.
	const DataType* _keyType;
	// Read from documents that carry it.
	Bool _fastMode;
};

static_assert(sizeof(DataDictionarySerializeHelper) == 24);

// The record type's describe operation.
[[nodiscard]] ErrorMarker DescribeDictionaryRecord(const DataType* type, DataSerializer* stream);

void* AllocateSerializeHelper();
void FreeSerializeHelper(void* helper);
// Helper hooks: (record, helper instance, member name hash).
[[nodiscard]] ErrorMarker ReadSerializeHook(void* record, void* helper, UInt memberHash);
[[nodiscard]] ErrorMarker WriteSerializeHook(void* record, void* helper, UInt memberHash);

// The access tables of the fast and the general map, filled once.
extern GuardedMapAccessTable fastMapAccessTable;
extern GuardedMapAccessTable generalMapAccessTable;
// Fills both tables; true when this call filled any.
[[nodiscard]] Bool InitDictionaryMapAccessTables();

MapAccess* AccessFastMap(void* member, MapAccess* accessor);
MapAccess* AccessGeneralMap(void* member, MapAccess* accessor);

} // namespace tarvo
