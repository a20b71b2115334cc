// The process-wide set of interned Ids behind FindEntityEntry: a fixed number
// of buckets that never rehashes, so that threads insert without a lock by
// compare-and-swap on a bucket head. Interned Ids are compared by address,
// so the table is made once and lives until the object model is torn down.
#pragma once

#include <atomic>

#include "tarvo/id.h"

namespace tarvo
{

class IdInternTable
{
public:
	static constexpr Int EARLY_BUCKETS = 32;
	static constexpr Int START_BUCKETS = 1024;

	// Null when memory is exhausted or the count is not a power of two.
	static IdInternTable* Create(Int bucketCount);
	// Releases every stored Id and the table itself.
	static void Destroy(IdInternTable* table);

	// The stored Id equal to id, inserted when missing; null only when a
	// node cannot be allocated.
	const Id* FindOrInsert(const Id& id);

	Int GetCount() const { return _count.load(std::memory_order_relaxed); }
	Int GetBucketCount() const { return _mask + 1; }

private:
	struct Node
	{
		Node* _next;
		UInt _hash;
		Id _id;
	};

	IdInternTable() = default;
	static const Node* FindFrom(const Node* node, const Node* stop, UInt hash, const Id& id);

	std::atomic<Int> _count{0};
	Int _mask = 0;
	std::atomic<Node*>* _buckets = nullptr;
};

// The interned copy of id (slot 24 of the system table); the table is made
// with 32 buckets when it is used before the object-model start.
const Id* FindEntityEntry(const Id* id);

// The object-model start: makes the table with 1024 buckets unless it exists.
Bool CreateIdInternTable();
// The object-model tear-down: every interned Id is gone afterwards.
void FreeIdInternTable();
// The table, or null before its first use.
IdInternTable* GetIdInternTable();

namespace internal
{
// Where the table and its nodes come from (the C runtime); tests replace them.
extern void* (*idInternAlloc)(size_t size);
} // namespace internal

} // namespace tarvo
