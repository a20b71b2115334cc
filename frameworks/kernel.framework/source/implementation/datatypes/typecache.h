// The data-type library's caches of run-time types: a hash map of nodes that
// never grows (its bucket count is fixed when it is made) and never loses a
// node while it exists. Lookups take no lock; a new node is published by one
// compare-and-swap on its bucket, and the loser of a race for one key frees
// its own node and takes the winner's record.
#pragma once

#include <atomic>

#include "tarvo/datatype.h"
#include "tarvo/hashmap.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{

// {next, hash, record}; the cache's key words follow the record.
struct TypeCacheNode
{
	TypeCacheNode* _next;
	UInt _hash;
	DataType _record;

	static TypeCacheNode* Of(const DataType* record)
	{
		return reinterpret_cast<TypeCacheNode*>(reinterpret_cast<char*>(const_cast<DataType*>(record)) - offsetof(TypeCacheNode, _record));
	}
};

// What a cache's builder gives: a complete node, or the error.
struct [[nodiscard]] BuiltNode
{
	ErrorMarker _error;
	TypeCacheNode* _node;
};

class TypeCache
{
public:
	// Releases what a node holds besides its record and name: its key words.
	using ReleaseKey = void (*)(TypeCacheNode* node);

	// The capacity a cache made on demand has.
	static constexpr Int ON_DEMAND_CAPACITY = 20;

	// The smallest power of two that is at least the capacity.
	static Int GetBucketCount(Int capacity);

	// Makes the bucket array for the capacity; false when out of memory.
	Bool Create(Int capacity, ReleaseKey releaseKey);
	// Releases every node (record, name, key) and the bucket array.
	void Clear();

	Bool IsCreated() const { return _buckets != nullptr; }
	Int GetBucketCount() const { return _buckets ? Int(_mask + 1) : 0; }
	Int GetCount() const { return _count.load(std::memory_order_relaxed); }

	// The record whose node has the hash and a key EQUAL accepts; made by
	// BUILD (a BuiltNode) when there is none. DISCARD frees
	// a built node that lost the race. A cache without buckets makes them first.
	template <typename EQUAL, typename BUILD, typename DISCARD>
	DataTypeResult GetOrCreate(UInt hash, EQUAL&& equal, BUILD&& build, DISCARD&& discard)
	{
		if (!_buckets && !Create(ON_DEMAND_CAPACITY, _releaseKey))
			return {OutOfMemory(), nullptr};
		std::atomic_ref<TypeCacheNode*> bucket(_buckets[hash & _mask]);
		TypeCacheNode* seen = bucket.load(std::memory_order_acquire);
		if (TypeCacheNode* found = FindIn(seen, nullptr, hash, equal))
			return {nullptr, &found->_record};
		const BuiltNode made = build();
		if (made._error)
			return {made._error, nullptr};
		TypeCacheNode* node = made._node;
		node->_hash = hash;
		for (;;)
		{
			node->_next = seen;
			TypeCacheNode* current = seen;
			if (bucket.compare_exchange_strong(current, node, std::memory_order_acq_rel, std::memory_order_acquire))
			{
				_count.fetch_add(1, std::memory_order_relaxed);
				return {nullptr, &node->_record};
			}
			// Only the nodes linked since the walk can hold the key.
			if (TypeCacheNode* winner = FindIn(current, seen, hash, equal))
			{
				discard(node);
				return {nullptr, &winner->_record};
			}
			seen = current;
		}
	}

private:
	template <typename EQUAL>
	static TypeCacheNode* FindIn(TypeCacheNode* from, TypeCacheNode* to, UInt hash, EQUAL& equal)
	{
		for (TypeCacheNode* node = from; node != to; node = node->_next)
			if (node->_hash == hash && equal(node))
				return node;
		return nullptr;
	}

	static ErrorMarker OutOfMemory();

	TypeCacheNode** _buckets = nullptr;
	UInt _mask = ~UInt(0);
	std::atomic<Int> _count{0};
	ReleaseKey _releaseKey = nullptr;
};

// Frees a node that was never linked: its record's owned data and name, then
// the node (whose record was made in place).
void DiscardTypeCacheNode(TypeCacheNode* node);

// The hash of a key word: mix(x) = y ^ (y >> 7) ^ (y >> 4), y = z ^ (z >> 12)
// ^ (z >> 20), z = x ^ (x >> 32); pointers by their address, an Id by its word
// without the heap bit. Partial hashes join as h * 31 + next.
inline UInt MixTypeKey(UInt x)
{
	return MixHashBits(x);
}

inline UInt MixTypeKey(const void* pointer)
{
	return MixTypeKey(reinterpret_cast<UInt>(pointer));
}

inline UInt MixTypeKey(const Id& id)
{
	return MixTypeKey(id.GetWord() & ~Id::HEAP_FLAG);
}

inline UInt JoinTypeKey(UInt h, UInt next)
{
	return h * 31 + next;
}

} // namespace tarvo
