// A chained hash map that threads read without a lock while others add
// entries: a node is complete before a compare-and-swap of its bucket head
// publishes it, and published nodes neither move nor go until the owner
// empties the map. The bucket array is made once and never grows; longer
// chains are accepted.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

// Where the map allocates and fails.
inline constexpr SourceLocation INSERT_ONLY_BUCKETS_LOCATION{"hashmap", 2148, nullptr};
inline constexpr SourceLocation INSERT_ONLY_BUCKETS_FAILED_LOCATION{"hashmap", 930, nullptr};
inline constexpr SourceLocation INSERT_ONLY_NODE_LOCATION{"hashmap", 946, nullptr};
inline constexpr SourceLocation INSERT_ONLY_NODE_FAILED_LOCATION{"hashmap", 950, nullptr};

// What every node of the map starts with.
struct InsertOnlyLink
{
	InsertOnlyLink* _next;
	UInt _hash;
};

class InsertOnlyMap
{
public:
	// The bucket count of a map first used without being sized.
	static constexpr Int FIRST_BUCKET_COUNT = 32;

	struct Bucket
	{
		std::atomic<InsertOnlyLink*> _head;
		Int _reserved;
	};

	// The published bucket array and its mask.
	struct Table
	{
		Bucket* _buckets;
		Int _mask;

		Bucket& BucketOf(UInt hash) const { return _buckets[hash & UInt(_mask)]; }
	};

	// A node found, or the one the caller made and published; or the
	// error that kept it from being made.
	struct Inserted
	{
		InsertOnlyLink* _node;
		Bool _created;
		ErrorMarker _error;
	};

	InsertOnlyMap() = default;
	InsertOnlyMap(const InsertOnlyMap&) = delete;
	InsertOnlyMap& operator=(const InsertOnlyMap&) = delete;

	// Makes the array for count entries (the smallest power of two not below
	// it) before other threads use the map; a map that has an array keeps
	// it, a count below 1 leaves it to Acquire. False when it cannot be made.
	[[nodiscard]] Bool Reserve(Int count, const SourceLocation* location);

	// The array, made with FIRST_BUCKET_COUNT buckets when there is none;
	// threads racing for the first array keep one and the losers free
	// theirs. Null buckets when it cannot be made.
	Table Acquire(const SourceLocation* location);

	// The chain's head as it is now; a later search starts there.
	static InsertOnlyLink* Head(const Table& table, UInt hash) { return table.BucketOf(hash)._head.load(std::memory_order_acquire); }

	// The first node from `from` up to (not including) `until` whose hash
	// is hash and that match accepts.
	template <typename MATCH>
	static InsertOnlyLink* Search(InsertOnlyLink* from, const InsertOnlyLink* until, UInt hash, MATCH match)
	{
		for (InsertOnlyLink* link = from; link != until; link = link->_next)
			if (link->_hash == hash && match(link))
				return link;
		return nullptr;
	}

	// Publishes the complete node in front of `seen`, the head its caller
	// searched from; when other nodes got in first and one of them matches,
	// that one is the answer and node stays the caller's. Otherwise node.
	template <typename MATCH>
	InsertOnlyLink* Publish(const Table& table, InsertOnlyLink* node, InsertOnlyLink* seen, MATCH match)
	{
		std::atomic<InsertOnlyLink*>& head = table.BucketOf(node->_hash)._head;
		InsertOnlyLink* expected = seen;
		for (;;)
		{
			node->_next = expected;
			if (head.compare_exchange_weak(expected, node, std::memory_order_release, std::memory_order_acquire))
				break;
			if (InsertOnlyLink* found = Search(expected, node->_next, node->_hash, match))
				return found;
		}
		_count.fetch_add(1, std::memory_order_relaxed);
		return node;
	}

	// The node of hash that match accepts; when there is none, make(node)
	// builds a complete one (or returns an error) and it is published. A
	// node that loses to an equal one another thread published goes to
	// discard. Nodes are allocated at INSERT_ONLY_NODE_LOCATION.
	template <typename MATCH, typename MAKE, typename DISCARD>
	Inserted FindOrInsert(UInt hash, MATCH match, MAKE make, DISCARD discard)
	{
		const Table table = Acquire(&INSERT_ONLY_BUCKETS_LOCATION);
		if (!table._buckets)
			return {nullptr, false, CreateErrorAtLocation(&INSERT_ONLY_BUCKETS_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY)};
		InsertOnlyLink* const seen = Head(table, hash);
		if (InsertOnlyLink* found = Search(seen, nullptr, hash, match))
			return {found, false, nullptr};
		InsertOnlyLink* node = nullptr;
		if (ErrorMarker error = make(node))
			return {nullptr, false, error};
		node->_hash = hash;
		InsertOnlyLink* kept = Publish(table, node, seen, match);
		if (kept != node)
			discard(node);
		return {kept, kept == node, nullptr};
	}

	// The node of hash that match accepts, without making an array.
	template <typename MATCH>
	InsertOnlyLink* Find(UInt hash, MATCH match) const
	{
		Bucket* buckets = _buckets.load(std::memory_order_acquire);
		if (!buckets)
			return nullptr;
		return Search(buckets[hash & UInt(_mask.load(std::memory_order_relaxed))]._head.load(std::memory_order_acquire), nullptr, hash, match);
	}

	// The head of the first chain at index or above, index moved to its
	// bucket; null past the last bucket.
	InsertOnlyLink* FirstFrom(Int& index) const;

	// Every node in bucket order, each chain from its head, while visit
	// answers true; false when a visit ended the walk.
	template <typename VISIT>
	Bool ForEach(VISIT visit) const
	{
		for (Int index = 0; InsertOnlyLink* head = FirstFrom(index); ++index)
			for (InsertOnlyLink* link = head; link; link = link->_next)
				if (!visit(link))
					return false;
		return true;
	}

	Int GetCount() const { return _count.load(std::memory_order_relaxed); }
	// 0 before the first array.
	Int GetBucketCount() const { return _mask.load(std::memory_order_relaxed) + 1; }

	// Hands every node to destroy and keeps the array; nothing else may use
	// the map meanwhile.
	void Flush(void (*destroy)(InsertOnlyLink* node));
	// Flush, and the array freed.
	void Clear(void (*destroy)(InsertOnlyLink* node));

	// Takes other's array and nodes; this map must be empty and neither
	// may be used by anyone else meanwhile. Other is left empty.
	void TakeFrom(InsertOnlyMap& other);

private:
	// The layout of HashMap. Its allocator word and used-bucket list stay
	// unused; it never grows, so it needs no threshold and no load factor.
	[[maybe_unused]] UInt _allocatorWord = 0;
	std::atomic<Bucket*> _buckets{nullptr};
	std::atomic<Int> _mask{-1};
	[[maybe_unused]] void* _usedBuckets = nullptr;
	[[maybe_unused]] Int _usedCount = 0;
	std::atomic<Int> _count{0};
	[[maybe_unused]] Int _threshold = 0x7fffffffffffffff;
	[[maybe_unused]] Float64 _loadFactor = 0.0;
};

static_assert(sizeof(InsertOnlyMap) == 64);
static_assert(sizeof(InsertOnlyMap::Bucket) == 16);

} // namespace tarvo
