/*
 * Makes and empties the bucket array behind the type caches and frees nodes that were never
 * linked. Clear returns a cache to its state without buckets but keeps _releaseKey, so that
 * buckets made again on demand still have it. A node's key words are released through that
 * callback, since their layout isn't known here.
 */
#include "implementation/datatypes/typecache.h"

#include <bit>

#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

Int TypeCache::GetBucketCount(Int capacity)
{
	return Int(std::bit_ceil(UInt(capacity > 1 ? capacity : 1)));
}

Bool TypeCache::Create(Int capacity, ReleaseKey releaseKey)
{
	const Int count = GetBucketCount(capacity);
	auto* buckets = static_cast<TypeCacheNode**>(systemMethodTable.AllocClear(count * Int(sizeof(TypeCacheNode*)), TARVO_SOURCE_LOCATION));
	if (!buckets)
		return false;
	_releaseKey = releaseKey;
	// The count is a power of two, so hash & _mask picks a bucket: a capacity of 20 gives 32
	// buckets and the mask 31.
	_mask = UInt(count - 1);
	_count.store(0, std::memory_order_relaxed);
	std::atomic_ref<TypeCacheNode**>(_buckets).store(buckets, std::memory_order_release);
	return true;
}

void TypeCache::Clear()
{
	if (!_buckets)
		return;
	for (UInt b = 0; b <= _mask; ++b)
		for (TypeCacheNode* node = _buckets[b]; node;)
		{
			// Read now, because the node is freed before the loop moves on.
			TypeCacheNode* next = node->_next;
			node->_record.ReleaseOwnedData();
			node->_record._id.Reset();
			if (_releaseKey)
				_releaseKey(node);
			systemMethodTable.Free(node);
			node = next;
		}
	systemMethodTable.Free(_buckets);
	_buckets = nullptr;
	_mask = ~UInt(0);
	_count.store(0, std::memory_order_relaxed);
}

void DiscardTypeCacheNode(TypeCacheNode* node)
{
	node->_record.ReleaseOwnedData();
	node->_record._id.Reset();
	node->_record.~DataType();
	systemMethodTable.Free(node);
}

ErrorMarker TypeCache::OutOfMemory()
{
	return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

} // namespace tarvo
