// The map behind each literal cache: literal address -> one counted value,
// a bucket table that never grows by itself, and chains that take insertions
// from many threads without a lock. Entries leave only when the whole cache
// is freed.
#pragma once

#include <atomic>
#include <new>

#include "tarvo/hashmap.h"
#include "tarvo/insertonlychain.h"
#include "tarvo/system.h"

namespace tarvo
{

template <typename V>
class LiteralCache
{
public:
	// A table made by the first lookup holds 20 entries.
	static constexpr Int FIRST_BUCKETS = 32;

	struct Node
	{
		Node* _next;
		UInt _hash;
		UInt _key;
		V* _value;
	};

	constexpr LiteralCache() = default;

	Int GetCount() const { return _count.load(std::memory_order_relaxed); }
	Int GetBucketCount() const { return Mask() + 1; }

	// The value slot of key, made with make() (a value holding one reference,
	// or null) when new. Null when the cache is freed or nothing could be made.
	template <typename MAKE>
	V* const* FindOrMake(UInt key, MAKE&& make, void (*release)(V*))
	{
		if (_freed.load(std::memory_order_acquire))
			return nullptr;
		std::atomic<Node*>* buckets = GetBuckets();
		if (!buckets)
			return nullptr;
		const UInt hash = MixHashBits(key);
		std::atomic<Node*>& head = buckets[hash & UInt(Mask())];
		Node* observed = head.load(std::memory_order_acquire);
		auto match = [hash, key](const Node& node) { return node._hash == hash && node._key == key; };
		if (Node* found = FindInChain(observed, nullptr, match))
			return &found->_value;
		auto* node = static_cast<Node*>(systemMethodTable.Alloc(Int(sizeof(Node)), TARVO_SOURCE_LOCATION));
		if (!node)
			return nullptr;
		new (node) Node{nullptr, hash, key, make()};
		if (!node->_value)
		{
			systemMethodTable.Free(node);
			return nullptr;
		}
		Node* linked = LinkIntoChain(head, observed, node, match);
		if (linked != node)
		{
			release(node->_value);
			systemMethodTable.Free(node);
			return &linked->_value;
		}
		_count.fetch_add(1, std::memory_order_relaxed);
		return &node->_value;
	}

	// A table of `count` buckets with the entries relinked; only while no
	// other thread uses the cache. False (table kept) when out of memory.
	Bool SetBucketCount(Int count)
	{
		std::atomic<Node*>* buckets = MakeTable(count);
		if (!buckets)
			return false;
		std::atomic<Node*>* old = _buckets.load(std::memory_order_acquire);
		const Int oldCount = Mask() + 1;
		for (Int b = 0; b < oldCount; ++b)
		{
			Node* node = old[b].load(std::memory_order_relaxed);
			while (node)
			{
				Node* const next = node->_next;
				std::atomic<Node*>& head = buckets[node->_hash & UInt(count - 1)];
				node->_next = head.load(std::memory_order_relaxed);
				head.store(node, std::memory_order_relaxed);
				node = next;
			}
		}
		_mask.store(count - 1, std::memory_order_relaxed);
		_buckets.store(buckets, std::memory_order_release);
		if (old)
			systemMethodTable.Free(old);
		return true;
	}

	// Calls f with every value, bucket by bucket and along each chain.
	template <typename F>
	void ForEach(F&& f)
	{
		std::atomic<Node*>* buckets = _buckets.load(std::memory_order_acquire);
		for (Int b = 0; buckets && b <= Mask(); ++b)
			for (Node* node = buckets[b].load(std::memory_order_acquire); node; node = node->_next)
				f(node->_value);
	}

	// Frees every entry (not the values) and the table: the empty state.
	void Clear()
	{
		std::atomic<Node*>* buckets = _buckets.load(std::memory_order_acquire);
		for (Int b = 0; buckets && b <= Mask(); ++b)
		{
			Node* node = buckets[b].load(std::memory_order_relaxed);
			while (node)
			{
				Node* const next = node->_next;
				systemMethodTable.Free(node);
				node = next;
			}
		}
		if (buckets)
			systemMethodTable.Free(buckets);
		_buckets.store(nullptr, std::memory_order_release);
		_mask.store(-1, std::memory_order_relaxed);
		_count.store(0, std::memory_order_relaxed);
	}

	void MarkFreed() { _freed.store(true, std::memory_order_release); }
	void Restart() { _freed.store(false, std::memory_order_release); }

private:
	Int Mask() const { return _mask.load(std::memory_order_relaxed); }

	static std::atomic<Node*>* MakeTable(Int count)
	{
		void* memory = systemMethodTable.Alloc(count * Int(sizeof(std::atomic<Node*>)), TARVO_SOURCE_LOCATION);
		if (!memory)
			return nullptr;
		auto* buckets = static_cast<std::atomic<Node*>*>(memory);
		for (Int b = 0; b < count; ++b)
			new (buckets + b) std::atomic<Node*>(nullptr);
		return buckets;
	}

	// The first lookup makes the table; a thread that loses the race frees its own.
	std::atomic<Node*>* GetBuckets()
	{
		std::atomic<Node*>* buckets = _buckets.load(std::memory_order_acquire);
		if (buckets)
			return buckets;
		std::atomic<Node*>* fresh = MakeTable(FIRST_BUCKETS);
		if (!fresh)
			return nullptr;
		// Every racer writes the same mask, before its table can be published.
		_mask.store(FIRST_BUCKETS - 1, std::memory_order_relaxed);
		if (_buckets.compare_exchange_strong(buckets, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
			return fresh;
		systemMethodTable.Free(fresh);
		return buckets;
	}

	std::atomic<std::atomic<Node*>*> _buckets{nullptr};
	std::atomic<Int> _mask{-1};
	std::atomic<Int> _count{0};
	std::atomic<Bool> _freed{false};
};

} // namespace tarvo
