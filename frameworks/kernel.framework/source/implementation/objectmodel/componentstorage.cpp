/*
 * Keeps a class's component records sorted by bucket in one growing array, together with the
 * bucket words of its method table. The word of an empty bucket points where its run would begin,
 * at the next record in use or the closing one. Insertion and removal therefore shift the tail of
 * the array and adjust just the words of later buckets. Both may move records, so a ComponentInfo
 * pointer doesn't outlast them.
 */
#include "implementation/objectmodel/componentstorage.h"

#include <cstring>

#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int BUCKETS = MTable::INTERFACE_TABLE_SIZE;

Int IndexOf(const ComponentStorage& storage, const ComponentInfo* record)
{
	return Int(record - storage._records);
}

} // namespace

Int32 GetClassProxyOffset(Int n)
{
	return Int32(n < 7 ? n + 1 : n + 2);
}

Int GetComponentBucket(const ComponentDescriptor* descriptor, Bool classProxy, Int32 offset)
{
	// The hash is returned unreduced, so it must already lie below BUCKETS; only the proxy's sum
	// can pass the end and wrap.
	const Int hash = descriptor->_interfaceTableIndex;
	return classProxy ? (hash + offset) % BUCKETS : hash;
}

ComponentInfo* InsertComponentRecord(ComponentStorage& storage, MTable& mtable, Int bucket)
{
	const Int needed = storage._count + 2;
	const Int position = storage._count == 0 ? 0 : IndexOf(storage, mtable._interfaceTable[bucket]);
	if (needed > storage._capacity)
	{
		// Bucket words become indices while the storage may move.
		Int indices[BUCKETS];
		for (Int b = 0; b < BUCKETS; ++b)
			indices[b] = storage._count == 0 ? 0 : IndexOf(storage, mtable._interfaceTable[b]);
		// Grows by half beyond the need: an empty storage gets 3 records, and the third insertion
		// (needed 4) gets 6.
		const Int capacity = needed + needed / 2;
		auto* grown = static_cast<ComponentInfo*>(
			systemMethodTable.Realloc(storage._records, capacity * Int(sizeof(ComponentInfo)), TARVO_SOURCE_LOCATION));
		if (!grown)
			return nullptr;
		storage._records = grown;
		storage._capacity = capacity;
		for (Int b = 0; b < BUCKETS; ++b)
			mtable._interfaceTable[b] = grown + indices[b];
	}
	ComponentInfo* records = storage._records;
	if (storage._count == 0)
	{
		std::memset(records, 0, 2 * sizeof(ComponentInfo));
		// With bucket 3, words 0 to 3 point at the new record and the later ones at the closing
		// record.
		for (Int b = 0; b < BUCKETS; ++b)
			mtable._interfaceTable[b] = records + (b <= bucket ? 0 : 1);
		storage._count = 1;
		return records;
	}
	// The closing record moves up with the rest.
	std::memmove(records + position + 1, records + position, size_t(storage._count + 1 - position) * sizeof(ComponentInfo));
	std::memset(records + position, 0, sizeof(ComponentInfo));
	for (Int b = bucket + 1; b < BUCKETS; ++b)
		++mtable._interfaceTable[b];
	++storage._count;
	return records + position;
}

void RemoveComponentRecord(ComponentStorage& storage, MTable& mtable, ComponentInfo* record, Int bucket)
{
	const Int position = IndexOf(storage, record);
	// The closing record moves too: with 3 records and position 1, two are moved.
	std::memmove(record, record + 1, size_t(storage._count - position) * sizeof(ComponentInfo));
	for (Int b = bucket + 1; b < BUCKETS; ++b)
		--mtable._interfaceTable[b];
	--storage._count;
}

void FreeComponentStorage(ComponentStorage& storage)
{
	systemMethodTable.Free(storage._records);
	// The bucket words are left alone; the next first insertion sets them all.
	storage = ComponentStorage{};
}

} // namespace tarvo
