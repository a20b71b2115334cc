// HashMap: a chained hash table with power-of-two bucket counts, a load factor
// and the list of buckets in use, so that iteration and reset touch only
// occupied buckets. Nodes are allocated one by one and never move.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "tarvo/apibase.h"
#include "tarvo/containerallocator.h"
#include "tarvo/errorlocation.h"
#include "tarvo/id.h"
#include "tarvo/prefetch.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

// The hash of integer and pointer keys.
constexpr UInt MixHashBits(UInt k)
{
	UInt x = k ^ (k >> 32);
	x = x ^ (x >> 12) ^ (x >> 20);
	return x ^ (x >> 7) ^ (x >> 4);
}

template <typename K>
struct DefaultHash
{
	static UInt Hash(K key)
		requires(std::is_integral_v<K> || std::is_enum_v<K>)
	{
		return MixHashBits(UInt(key));
	}
};

template <typename T>
struct DefaultHash<T*>
{
	static UInt Hash(const T* key) { return MixHashBits(reinterpret_cast<UInt>(key)); }
};

template <>
struct DefaultHash<Id>
{
	static UInt Hash(const Id& key) { return key.GetHashCode(); }
};

template <typename K>
struct DefaultEqual
{
	template <typename KEY>
	static Bool Equal(const K& a, const KEY& b)
	{
		return a == b;
	}
};

// A node: next node, the 64-bit hash, the key, then the value.
template <typename K, typename V>
struct HashMapNode
{
	HashMapNode* _next;
	UInt _hash;
	K _key;
	V _value;

	const K& GetKey() const { return _key; }
	V& GetValue() { return _value; }
	const V& GetValue() const { return _value; }
};

// The node found or made, or an error and no node.
template <typename NODE>
struct [[nodiscard]] HashMapInsertResult
{
	ErrorMarker _error;
	NODE* _node;
};

// Bucket tables stay far below what an Int can count in bytes.
inline constexpr Int MAX_HASH_BUCKETS = Int(1) << 40;

template <typename K, typename V, typename HASH = DefaultHash<K>, typename EQUAL = DefaultEqual<K>,
	typename ALLOCATOR = SystemTableAllocator>
class HashMap
{
public:
	static constexpr Float64 DEFAULT_LOAD_FACTOR = 0.65;
	static constexpr Int NO_THRESHOLD = Int(0x7fffffffffffffffLL);

	using Node = HashMapNode<K, V>;

	struct Bucket
	{
		Node* _head;
		// Low bits: the position in the used-bucket list while the head is set.
		// High bits: one bit per hash of the chain, so that a clear bit proves
		// a key absent without touching its nodes; erasures leave bits set.
		UInt _slot;
	};

	using InsertResult = HashMapInsertResult<Node>;

	// Walks the used-bucket list in order and each chain from its head.
	class Iterator
	{
	public:
		Node& operator*() const { return *_node; }
		Node* operator->() const { return _node; }
		Node* GetNode() const { return _node; }
		Int GetPosition() const { return _position; }
		Node* GetPrevious() const { return _previous; }
		Iterator& operator++()
		{
			_previous = _node;
			_node = _node->_next;
			if (!_node)
				EnterBucket(_position + 1);
			return *this;
		}
		friend Bool operator==(const Iterator& a, const Iterator& b) { return a._node == b._node; }

	private:
		friend class HashMap;
		Iterator(HashMap* map, Int position) : _map(map) { EnterBucket(position); }
		Iterator(HashMap* map, Int position, Node* node, Node* previous) : _map(map), _position(position), _node(node), _previous(previous) {}

		void EnterBucket(Int position)
		{
			_position = position;
			_previous = nullptr;
			_node = _map->GetListedHead(position);
		}

		HashMap* _map;
		Int _position = 0;
		Node* _node = nullptr;
		Node* _previous = nullptr;
	};

	explicit HashMap(Float64 loadFactor = DEFAULT_LOAD_FACTOR, const ALLOCATOR& allocator = ALLOCATOR()) :
		_allocator(allocator), _loadFactor(loadFactor)
	{
	}
	HashMap(const HashMap&) = delete;
	HashMap& operator=(const HashMap&) = delete;
	// Takes the tables and entries over; the source is left without tables.
	HashMap(HashMap&& src) noexcept :
		_allocator(src._allocator), _buckets(std::exchange(src._buckets, nullptr)), _mask(std::exchange(src._mask, -1)),
		_usedBuckets(std::exchange(src._usedBuckets, nullptr)), _usedCount(std::exchange(src._usedCount, 0)), _count(std::exchange(src._count, 0)),
		_threshold(std::exchange(src._threshold, 0)), _loadFactor(src._loadFactor)
	{
	}
	~HashMap() { Reset(); }

	Int GetCount() const { return _count; }
	Int GetBucketCount() const { return _mask + 1; }
	Int GetThreshold() const { return _threshold; }
	Float64 GetLoadFactor() const { return _loadFactor; }

	Int GetUsedBucketCount() const { return _usedCount; }
	// The chain head of the bucket at that place of the used-bucket list; null past its end.
	Node* GetListedHead(Int position) const { return position < _usedCount ? _usedBuckets[position]->_head : nullptr; }

	Iterator begin() { return Iterator(this, 0); }
	Iterator end() { return Iterator(this, _usedCount, nullptr, nullptr); }
	// An iterator that a caller kept as its parts.
	Iterator At(Int position, Node* node, Node* previous) { return Iterator(this, position, node, previous); }
	// The iterator on node: its bucket's place in the used-bucket list and its predecessor in the chain.
	Iterator Locate(Node* node)
	{
		const Bucket& bucket = _buckets[node->_hash & UInt(_mask)];
		Node* previous = nullptr;
		for (Node* walk = bucket._head; walk && walk != node; walk = walk->_next)
			previous = walk;
		return Iterator(this, PositionOf(bucket), node, previous);
	}

	template <typename KEY>
	Node* Find(const KEY& key) const
	{
		if (_mask < 0)
			return nullptr;
		const UInt hash = HASH::Hash(key);
		const Bucket& bucket = _buckets[hash & UInt(_mask)];
		if (!(bucket._slot & FilterBit(hash)))
			return nullptr;
		for (Node* node = bucket._head; node; node = node->_next)
			if (node->_hash == hash && EQUAL::Equal(node->_key, key))
				return node;
		return nullptr;
	}

	// The node of key, or a new one with a default value (the key copied or
	// moved in); created tells which. Out of memory gives an error and no node.
	template <typename KEY>
	InsertResult FindOrInsert(KEY&& key, Bool& created)
	{
		created = false;
		if (_mask < 0)
		{
			const Int limit = _loadFactor > 0 ? Int(21.0 / _loadFactor) + 2 : 20;
			if (!Rehash(PowerOfTwoNotBelow(limit)))
				return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
		}
		const UInt hash = HASH::Hash(key);
		Bucket& bucket = _buckets[hash & UInt(_mask)];
		if (bucket._slot & FilterBit(hash))
		{
			for (Node* node = bucket._head; node; node = node->_next)
				if (node->_hash == hash && EQUAL::Equal(node->_key, key))
					return {nullptr, node};
		}
		void* memory = _allocator.Alloc(Int(sizeof(Node)), TARVO_SOURCE_LOCATION);
		if (!memory)
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
		Node* node = new (memory) Node{nullptr, hash, K(std::forward<KEY>(key)), V()};
		Link(bucket, node);
		// A failed growth leaves the map valid, only fuller.
		if (_count++ >= _threshold)
			static_cast<void>(Rehash(2 * (_mask + 1)));
		created = true;
		return {nullptr, node};
	}

	// Relinks every node into newCount buckets (a power of two); chains come
	// out reversed and no node moves. False, map unchanged, when out of memory.
	[[nodiscard]] Bool Rehash(Int newCount)
	{
		if (newCount <= 0 || newCount > MAX_HASH_BUCKETS || (newCount & (newCount - 1)) != 0)
			return false;
		auto* buckets = static_cast<Bucket*>(_allocator.Alloc(newCount * Int(sizeof(Bucket)), TARVO_SOURCE_LOCATION));
		auto* used = static_cast<Bucket**>(_allocator.Alloc(newCount * Int(sizeof(Bucket*)), TARVO_SOURCE_LOCATION));
		if (!buckets || !used)
		{
			_allocator.Free(buckets);
			_allocator.Free(used);
			return false;
		}
		memset(static_cast<void*>(buckets), 0, size_t(newCount) * sizeof(Bucket));
		Bucket* const oldBuckets = _buckets;
		const Int oldCount = _mask + 1;
		_allocator.Free(_usedBuckets);
		_buckets = buckets;
		_usedBuckets = used;
		_usedCount = 0;
		_mask = newCount - 1;
		// Old buckets go in order, a block of RELINK_BLOCK at a time: a mask of
		// the occupied ones spares the empty ones a branch each, and the heads
		// of the next block, which lie anywhere, are fetched while one is relinked.
		UInt occupied = OccupiedMask(oldBuckets, 0, oldCount);
		for (Int base = 0; base < oldCount; base += RELINK_BLOCK)
		{
			UInt current = occupied;
			occupied = OccupiedMask(oldBuckets, base + RELINK_BLOCK, oldCount);
			// Second nodes are fetched a few occupied buckets ahead.
			UInt ahead = current;
			for (Int skip = 0; skip < SECOND_AHEAD; ++skip)
				ahead &= ahead - 1;
			while (current)
			{
				if (ahead)
				{
					const Node* const head = oldBuckets[base + __builtin_ctzll(ahead)]._head;
					PrefetchUnlessNull(head->_next, head);
					ahead &= ahead - 1;
				}
				Node* node = oldBuckets[base + __builtin_ctzll(current)]._head;
				current &= current - 1;
				do
				{
					Node* const next = node->_next;
					Relink(_buckets[node->_hash & UInt(_mask)], node);
					node = next;
				} while (node);
			}
		}
		_allocator.Free(oldBuckets);
		_threshold = _loadFactor > 0 ? Int(Float64(newCount) * _loadFactor) : NO_THRESHOLD;
		return true;
	}

	// Room for n entries without growth: the smallest power of two not below
	// trunc((n + 1) / load factor) + 2 buckets (n itself without a load factor).
	[[nodiscard]] Bool SetCapacityHint(Int n)
	{
		if (n < 0)
			return false;
		const Float64 wanted = _loadFactor > 0 ? Float64(n + 1) / _loadFactor + 2 : Float64(n);
		if (wanted > Float64(MAX_HASH_BUCKETS))
			return false;
		const Int count = PowerOfTwoNotBelow(Int(wanted));
		return count <= _mask + 1 || Rehash(count);
	}

	template <typename KEY>
	Bool Erase(const KEY& key)
	{
		if (_mask < 0)
			return false;
		const UInt hash = HASH::Hash(key);
		Bucket& bucket = _buckets[hash & UInt(_mask)];
		if (!(bucket._slot & FilterBit(hash)))
			return false;
		// Should the bucket empty, the last listed one takes its place.
		if (_usedCount > 0)
			__builtin_prefetch(_usedBuckets[_usedCount - 1], 1);
		Node* previous = nullptr;
		for (Node* node = bucket._head; node; previous = node, node = node->_next)
		{
			if (node->_hash == hash && EQUAL::Equal(node->_key, key))
			{
				Unlink(bucket, node, previous);
				DestroyNode(node);
				return true;
			}
		}
		return false;
	}

	// Erases the node at it; the iterator to the node that follows it.
	Iterator Erase(Iterator it)
	{
		Bucket* const bucket = _usedBuckets[it._position];
		Node* const node = it._node;
		Node* const next = node->_next;
		const Node* const previous = it._previous;
		Unlink(*bucket, node, it._previous);
		DestroyNode(node);
		if (next)
			return Iterator(this, it._position, next, it._previous);
		// An emptied bucket left the list and the last listed one took its place.
		return Iterator(this, previous ? it._position + 1 : it._position);
	}

	// Destroys every node (value, then key) and frees both tables; the load
	// factor stays and the next insertion builds a new table.
	void Reset()
	{
		Flush();
		// A map that never allocated calls no allocator: it may go at exit,
		// after the allocators.
		if (_mask >= 0)
		{
			_allocator.Free(_buckets);
			_allocator.Free(_usedBuckets);
		}
		_buckets = nullptr;
		_usedBuckets = nullptr;
		_mask = -1;
		_threshold = 0;
	}

	void Free() { Reset(); }

	// Destroys every node (value, then key) and keeps the tables for new ones.
	void Flush()
	{
		for (Int i = 0; i < _usedCount; ++i)
		{
			// Listed buckets and their heads lie anywhere: fetch both ahead.
			if (i + RELINK_AHEAD < _usedCount)
				__builtin_prefetch(_usedBuckets[i + RELINK_AHEAD], 1);
			if (i + RELINK_AHEAD / 2 < _usedCount)
				__builtin_prefetch(_usedBuckets[i + RELINK_AHEAD / 2]->_head, 1);
			Node* node = std::exchange(_usedBuckets[i]->_head, nullptr);
			while (node)
			{
				Node* const next = node->_next;
				--_count;
				DestroyNode(node);
				node = next;
			}
		}
		_count = 0;
		_usedCount = 0;
	}

private:
	static constexpr UInt POSITION_MASK = (UInt(1) << 40) - 1;
	static_assert(UInt(MAX_HASH_BUCKETS) <= POSITION_MASK + 1);
	static constexpr Int RELINK_AHEAD = 32;
	static constexpr Int RELINK_BLOCK = 64;
	static constexpr Int SECOND_AHEAD = 6;

	// One of the 24 filter bits above the position, picked by a multiplicative
	// mix so that chain mates, which share their low hash bits, spread.
	static UInt FilterBit(UInt hash)
	{
		const UInt mixed = (hash * 0x9e3779b97f4a7c15ULL) >> 32;
		return UInt(1) << (40 + ((mixed * 24) >> 32));
	}

	// One bit per occupied bucket of the block at first (up to RELINK_BLOCK
	// buckets, none past count); each head is fetched on the way.
	static UInt OccupiedMask(const Bucket* buckets, Int first, Int count)
	{
		const Int end = first + RELINK_BLOCK < count ? first + RELINK_BLOCK : count;
		UInt mask = 0;
		for (Int b = first; b < end; ++b)
		{
			PrefetchUnlessNull(buckets[b]._head, &buckets[b]);
			mask |= UInt(buckets[b]._head != nullptr) << (b - first);
		}
		return mask;
	}

	static Int PositionOf(const Bucket& bucket) { return Int(bucket._slot & POSITION_MASK); }

	static Int PowerOfTwoNotBelow(Int limit)
	{
		Int b = 1;
		while (b < limit)
			b *= 2;
		return b;
	}

	// Whether an insertion's bucket was empty is a coin toss at these loads,
	// so no branch asks: an empty bucket takes a fresh slot word and the next
	// place in the used-bucket list; otherwise the last listed bucket is
	// written back.
	void Link(Bucket& bucket, Node* node)
	{
		const UInt empty = UInt(bucket._head == nullptr);
		const UInt keep = empty - 1;
		bucket._slot = (bucket._slot & keep) | (UInt(_usedCount) & ~keep) | FilterBit(node->_hash);
		Bucket** const place = _usedBuckets + (_usedCount - 1 + Int(empty));
		*place = reinterpret_cast<Bucket*>((reinterpret_cast<UInt>(*place) & keep) | (reinterpret_cast<UInt>(&bucket) & ~keep));
		_usedCount += Int(empty);
		node->_next = bucket._head;
		bucket._head = node;
	}

	// Growth finds the new bucket of an old bucket's first node empty every
	// time, so there the branch predicts well and costs less.
	void Relink(Bucket& bucket, Node* node)
	{
		if (!bucket._head)
		{
			bucket._slot = UInt(_usedCount) | FilterBit(node->_hash);
			_usedBuckets[_usedCount++] = &bucket;
		}
		else
			bucket._slot |= FilterBit(node->_hash);
		node->_next = bucket._head;
		bucket._head = node;
	}

	void Unlink(Bucket& bucket, Node* node, Node* previous)
	{
		--_count;
		if (previous)
		{
			previous->_next = node->_next;
			return;
		}
		bucket._head = node->_next;
		if (bucket._head)
			return;
		const Int position = PositionOf(bucket);
		if (position != --_usedCount)
		{
			Bucket* const last = _usedBuckets[_usedCount];
			_usedBuckets[position] = last;
			last->_slot = (last->_slot & ~POSITION_MASK) | UInt(position);
		}
	}

	void DestroyNode(Node* node)
	{
		// Members go in reverse order: the value, then the key.
		node->~Node();
		_allocator.Free(node);
	}

	[[no_unique_address]] ALLOCATOR _allocator;
	Bucket* _buckets = nullptr;
	Int _mask = -1;
	Bucket** _usedBuckets = nullptr;
	Int _usedCount = 0;
	Int _count = 0;
	Int _threshold = 0;
	Float64 _loadFactor;
};

} // namespace tarvo
