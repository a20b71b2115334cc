/*
 * Makes, publishes, walks and empties the bucket array of a hash map. Reserve and Acquire store
 * the mask before publishing the array with release, so a thread that loads the array with acquire
 * also sees a fitting mask. Before that the mask is -1, which gives a bucket count of 0. Flush,
 * Clear and TakeFrom do not guard against concurrent users.
 */
#include "implementation/insertonlymap.h"

#include <bit>
#include <new>

#include "tarvo/system.h"

namespace tarvo
{

namespace
{

// Bucket arrays stay far below what an Int can count in bytes.
constexpr Int MAX_BUCKETS = Int(1) << 40;

InsertOnlyMap::Bucket* NewBuckets(Int count, const SourceLocation* location)
{
	void* memory = systemMethodTable.Alloc(count * Int(sizeof(InsertOnlyMap::Bucket)), location);
	if (!memory)
		return nullptr;
	auto* buckets = static_cast<InsertOnlyMap::Bucket*>(memory);
	for (Int i = 0; i < count; ++i)
		new (&buckets[i]) InsertOnlyMap::Bucket{{nullptr}, 0};
	return buckets;
}

} // namespace

Bool InsertOnlyMap::Reserve(Int count, const SourceLocation* location)
{
	if (count < 1 || GetBucketCount() > 0)
		return true;
	if (count > MAX_BUCKETS)
		return false;
	// A power of two lets the mask pick a bucket from the hash's low bits: count 33 gives 64
	// buckets and mask 63.
	const Int wanted = Int(std::bit_ceil(UInt(count)));
	Bucket* buckets = NewBuckets(wanted, location);
	if (!buckets)
		return false;
	_mask.store(wanted - 1, std::memory_order_relaxed);
	_buckets.store(buckets, std::memory_order_release);
	return true;
}

InsertOnlyMap::Table InsertOnlyMap::Acquire(const SourceLocation* location)
{
	Bucket* buckets = _buckets.load(std::memory_order_acquire);
	if (!buckets)
	{
		Bucket* made = NewBuckets(FIRST_BUCKET_COUNT, location);
		if (!made)
			return {nullptr, -1};
		// Every first array has this mask: a thread that sees the array
		// published sees the mask too.
		_mask.store(FIRST_BUCKET_COUNT - 1, std::memory_order_relaxed);
		// On failure the exchange loads the winner's array into buckets, so the loser returns that
		// one and frees its own, still unpublished.
		if (_buckets.compare_exchange_strong(buckets, made, std::memory_order_acq_rel, std::memory_order_acquire))
			buckets = made;
		else
			systemMethodTable.Free(made);
	}
	return {buckets, _mask.load(std::memory_order_relaxed)};
}

InsertOnlyLink* InsertOnlyMap::FirstFrom(Int& index) const
{
	Bucket* buckets = _buckets.load(std::memory_order_acquire);
	if (!buckets)
		return nullptr;
	const Int mask = _mask.load(std::memory_order_relaxed);
	// index stays on the bucket found, so a caller must step past it before asking again, as
	// ForEach does.
	for (; index <= mask; ++index)
		if (InsertOnlyLink* head = buckets[index]._head.load(std::memory_order_acquire))
			return head;
	return nullptr;
}

void InsertOnlyMap::TakeFrom(InsertOnlyMap& other)
{
	_mask.store(other._mask.exchange(-1, std::memory_order_relaxed), std::memory_order_relaxed);
	_count.store(other._count.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
	_buckets.store(other._buckets.exchange(nullptr, std::memory_order_relaxed), std::memory_order_release);
}

void InsertOnlyMap::Flush(void (*destroy)(InsertOnlyLink* node))
{
	Bucket* buckets = _buckets.load(std::memory_order_acquire);
	const Int count = GetBucketCount();
	for (Int i = 0; buckets && i < count; ++i)
	{
		for (InsertOnlyLink* link = buckets[i]._head.exchange(nullptr, std::memory_order_relaxed); link;)
		{
			// Read before destroy, which may free the node.
			InsertOnlyLink* next = link->_next;
			destroy(link);
			link = next;
		}
	}
	_count.store(0, std::memory_order_relaxed);
}

void InsertOnlyMap::Clear(void (*destroy)(InsertOnlyLink* node))
{
	// Flush needs the array and mask to reach the nodes, so both are reset only afterwards;
	// Acquire can then make a new array.
	Flush(destroy);
	if (Bucket* buckets = _buckets.exchange(nullptr, std::memory_order_relaxed))
		systemMethodTable.Free(buckets);
	_mask.store(-1, std::memory_order_relaxed);
}

} // namespace tarvo
