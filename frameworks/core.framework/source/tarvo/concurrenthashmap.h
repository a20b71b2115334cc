// A hash map that takes insertions from many threads without a lock: a fixed
// power-of-two bucket table that never grows (load factor 0) and insert-only
// chains. Entries leave only when the owner clears the whole map.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "tarvo/apibase.h"
#include "tarvo/containerallocator.h"
#include "tarvo/errorlocation.h"
#include "tarvo/hashmap.h"
#include "tarvo/insertonlychain.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

template <typename K, typename V, typename HASH = DefaultHash<K>, typename EQUAL = DefaultEqual<K>,
	typename ALLOCATOR = SystemTableAllocator>
class ConcurrentHashMap
{
public:
	// The bucket count of a map made without a capacity: a load-factor-0 map's first table.
	static constexpr Int DEFAULT_BUCKETS = 32;

	using Node = HashMapNode<K, V>;
	using InsertResult = HashMapInsertResult<Node>;

	// Room for `capacity` entries: the smallest power of two not below it.
	explicit ConcurrentHashMap(Int capacity = DEFAULT_BUCKETS, const ALLOCATOR& allocator = ALLOCATOR()) : _allocator(allocator)
	{
		Int count = 1;
		while (count < capacity && count < MAX_HASH_BUCKETS)
			count *= 2;
		_bucketCount = count;
	}
	ConcurrentHashMap(const ConcurrentHashMap&) = delete;
	ConcurrentHashMap& operator=(const ConcurrentHashMap&) = delete;
	~ConcurrentHashMap() { Clear(); }

	Int GetBucketCount() const { return _bucketCount; }

	// Makes the bucket table now instead of at the first insertion; an
	// out-of-memory error when it cannot be had.
	[[nodiscard]] ErrorMarker Reserve()
	{
		return GetBuckets() ? nullptr : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	Bool IsReserved() const { return _buckets.load(std::memory_order_acquire) != nullptr; }
	Int GetCount() const { return _count.load(std::memory_order_relaxed); }

	template <typename KEY>
	Node* Find(const KEY& key) const
	{
		std::atomic<Node*>* buckets = _buckets.load(std::memory_order_acquire);
		if (!buckets)
			return nullptr;
		const UInt hash = HASH::Hash(key);
		return FindInChain(buckets[hash & UInt(_bucketCount - 1)].load(std::memory_order_acquire), nullptr, Matcher(hash, key));
	}

	// The node of key, or a new node holding key and value; when another
	// thread links the same key first, its node wins and ours is destroyed.
	template <typename KEY, typename VALUE>
	InsertResult FindOrInsert(KEY&& key, VALUE&& value, Bool& created)
	{
		created = false;
		std::atomic<Node*>* buckets = GetBuckets();
		if (!buckets)
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
		const UInt hash = HASH::Hash(key);
		std::atomic<Node*>& head = buckets[hash & UInt(_bucketCount - 1)];
		Node* observed = head.load(std::memory_order_acquire);
		if (Node* found = FindInChain(observed, nullptr, Matcher(hash, key)))
			return {nullptr, found};
		void* memory = _allocator.Alloc(Int(sizeof(Node)), TARVO_SOURCE_LOCATION);
		if (!memory)
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
		Node* node = new (memory) Node{nullptr, hash, K(std::forward<KEY>(key)), V(std::forward<VALUE>(value))};
		Node* linked = LinkIntoChain(head, observed, node, Matcher(hash, node->_key));
		if (linked != node)
		{
			DestroyNode(node);
			return {nullptr, linked};
		}
		_count.fetch_add(1, std::memory_order_relaxed);
		created = true;
		return {nullptr, node};
	}

	// Calls visit(node) for every node; nodes linked meanwhile may be missed.
	template <typename VISIT>
	void ForEach(VISIT&& visit) const
	{
		std::atomic<Node*>* buckets = _buckets.load(std::memory_order_acquire);
		if (!buckets)
			return;
		for (Int b = 0; b < _bucketCount; ++b)
			for (Node* node = buckets[b].load(std::memory_order_acquire); node; node = node->_next)
				visit(*node);
	}

	// Releases every key and value and frees the table. Not concurrent with
	// insertions: the owner calls it when nobody else uses the map.
	void Clear()
	{
		std::atomic<Node*>* buckets = _buckets.exchange(nullptr, std::memory_order_acq_rel);
		if (!buckets)
			return;
		for (Int b = 0; b < _bucketCount; ++b)
		{
			Node* node = buckets[b].load(std::memory_order_acquire);
			while (node)
			{
				Node* const next = node->_next;
				DestroyNode(node);
				node = next;
			}
		}
		_allocator.Free(buckets);
		_count.store(0, std::memory_order_relaxed);
	}

private:
	template <typename KEY>
	static auto Matcher(UInt hash, const KEY& key)
	{
		return [hash, &key](const Node& node) { return node._hash == hash && EQUAL::Equal(node._key, key); };
	}

	// The table is made on first use; a thread that loses the race frees its own.
	std::atomic<Node*>* GetBuckets()
	{
		std::atomic<Node*>* buckets = _buckets.load(std::memory_order_acquire);
		if (buckets)
			return buckets;
		void* memory = _allocator.Alloc(_bucketCount * Int(sizeof(std::atomic<Node*>)), TARVO_SOURCE_LOCATION);
		if (!memory)
			return nullptr;
		auto* fresh = static_cast<std::atomic<Node*>*>(memory);
		for (Int b = 0; b < _bucketCount; ++b)
			new (fresh + b) std::atomic<Node*>(nullptr);
		if (_buckets.compare_exchange_strong(buckets, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
			return fresh;
		_allocator.Free(fresh);
		return buckets;
	}

	void DestroyNode(Node* node)
	{
		node->~Node();
		_allocator.Free(node);
	}

	[[no_unique_address]] ALLOCATOR _allocator;
	std::atomic<std::atomic<Node*>*> _buckets{nullptr};
	Int _bucketCount = DEFAULT_BUCKETS;
	std::atomic<Int> _count{0};
};

} // namespace tarvo
