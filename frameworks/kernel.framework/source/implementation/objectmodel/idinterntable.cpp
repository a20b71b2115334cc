/*
 * Interns Ids in a hash table that threads share without a lock. A lookup makes the table on first
 * use, picks a bucket by hash, walks its chain and, when the Id is missing, pushes a new node with
 * compare-and-swap. Nodes enter at the head and stay linked until the whole table is destroyed, so
 * a chain can be walked while others insert. Destroying takes no lock, so no other thread may be
 * using the table by then.
 */
#include "implementation/objectmodel/idinterntable.h"

#include <cstdlib>
#include <new>

namespace tarvo
{

namespace internal
{
using AllocFunction = void* (*)(size_t size);
constinit AllocFunction idInternAlloc = &malloc;
} // namespace internal

namespace
{

constinit std::atomic<IdInternTable*> internTable{nullptr};

IdInternTable* GetOrCreateTable(Int bucketCount)
{
	IdInternTable* table = internTable.load(std::memory_order_acquire);
	if (table)
		return table;
	IdInternTable* made = IdInternTable::Create(bucketCount);
	if (!made)
		return nullptr;
	// When two threads race, one table wins. A failed exchange writes the winner's pointer into
	// table, so the loser can destroy its own, still empty table and return the shared one.
	if (internTable.compare_exchange_strong(table, made, std::memory_order_acq_rel, std::memory_order_acquire))
		return made;
	IdInternTable::Destroy(made);
	return table;
}

} // namespace

IdInternTable* IdInternTable::Create(Int bucketCount)
{
	// Only a power of two lets a mask pick the bucket: 32 buckets give mask 31, so hash 77 lands
	// in bucket 13.
	if (bucketCount <= 0 || (bucketCount & (bucketCount - 1)) != 0)
		return nullptr;
	void* memory = internal::idInternAlloc(sizeof(IdInternTable) + size_t(bucketCount) * sizeof(std::atomic<Node*>));
	if (!memory)
		return nullptr;
	auto* table = new (memory) IdInternTable();
	table->_mask = bucketCount - 1;
	table->_buckets = reinterpret_cast<std::atomic<Node*>*>(table + 1);
	for (Int i = 0; i < bucketCount; ++i)
		new (&table->_buckets[i]) std::atomic<Node*>(nullptr);
	return table;
}

void IdInternTable::Destroy(IdInternTable* table)
{
	if (!table)
		return;
	for (Int i = 0; i <= table->_mask; ++i)
	{
		Node* node = table->_buckets[i].load(std::memory_order_relaxed);
		while (node)
		{
			Node* const next = node->_next;
			node->~Node();
			free(node);
			node = next;
		}
	}
	table->~IdInternTable();
	free(table);
}

const IdInternTable::Node* IdInternTable::FindFrom(const Node* node, const Node* stop, UInt hash, const Id& id)
{
	for (; node != stop; node = node->_next)
		if (node->_hash == hash && node->_id == id)
			return node;
	return nullptr;
}

const Id* IdInternTable::FindOrInsert(const Id& id)
{
	const UInt hash = id.GetHashCode();
	std::atomic<Node*>& bucket = _buckets[hash & UInt(_mask)];
	Node* head = bucket.load(std::memory_order_acquire);
	if (const Node* found = FindFrom(head, nullptr, hash, id))
		return &found->_id;

	void* memory = internal::idInternAlloc(sizeof(Node));
	if (!memory)
		return nullptr;
	// The copy holds its own reference to a counted text.
	Node* node = new (memory) Node{head, hash, id};
	// A failed exchange puts the current head into the node's _next, so the node is already linked
	// for the next try. After a spurious failure _next still equals head and the search below
	// covers nothing.
	while (!bucket.compare_exchange_weak(node->_next, node, std::memory_order_acq_rel, std::memory_order_acquire))
	{
		// Only the nodes that arrived since the last look can hold the Id.
		if (const Node* found = FindFrom(node->_next, head, hash, id))
		{
			node->~Node();
			free(node);
			return &found->_id;
		}
		head = node->_next;
	}
	_count.fetch_add(1, std::memory_order_relaxed);
	return &node->_id;
}

const Id* FindEntityEntry(const Id* id)
{
	IdInternTable* table = GetOrCreateTable(IdInternTable::EARLY_BUCKETS);
	return table ? table->FindOrInsert(*id) : nullptr;
}

Bool CreateIdInternTable()
{
	return GetOrCreateTable(IdInternTable::START_BUCKETS) != nullptr;
}

void FreeIdInternTable()
{
	IdInternTable::Destroy(internTable.exchange(nullptr, std::memory_order_acq_rel));
}

IdInternTable* GetIdInternTable()
{
	return internTable.load(std::memory_order_acquire);
}

} // namespace tarvo
