#include "tarvo/bursttriemap.h"

#include <bit>
#include <cstring>

#include "tarvo/containerallocator.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

namespace
{

using Bucket = BurstTrieMap::Bucket;
using Node = BurstTrieMap::Node;

constexpr UInt ALL_ONES = ~UInt(0);

Bool IsBucket(const void* child)
{
	return (reinterpret_cast<UInt>(child) & 1) != 0;
}

Bucket* AsBucket(void* child)
{
	return reinterpret_cast<Bucket*>(reinterpret_cast<UInt>(child) & ~UInt(1));
}

void* Tagged(Bucket* bucket)
{
	return reinterpret_cast<void*>(reinterpret_cast<UInt>(bucket) | 1);
}

Int CountOf(const Bucket* bucket)
{
	const UInt word = bucket->_keys[BurstTrieMap::BUCKET_SIZE - 1];
	return word < BurstTrieMap::KEY_LIMIT ? BurstTrieMap::BUCKET_SIZE : Int(word + UInt(BurstTrieMap::BUCKET_SIZE));
}

// A full bucket's last key word is its sixteenth key and stays as it is.
void SetCount(Bucket* bucket, Int count)
{
	if (count < BurstTrieMap::BUCKET_SIZE)
		bucket->_keys[BurstTrieMap::BUCKET_SIZE - 1] = UInt(count - BurstTrieMap::BUCKET_SIZE);
}

// The digit that the node at depth branches on, below root slot rootSlot.
Int DigitAt(UInt key, Int rootSlot, Int depth)
{
	return Int((key >> (4 * (rootSlot - 1 - depth))) & 15);
}

void MoveEntries(Bucket* to, Int toIndex, const Bucket* from, Int fromIndex, Int count)
{
	memmove(&to->_keys[toIndex], &from->_keys[fromIndex], size_t(count) * sizeof(UInt));
	memmove(&to->_values[toIndex], &from->_values[fromIndex], size_t(count) * sizeof(UInt));
}

} // namespace

// Every node and bucket a burst needs, down to the bucket the new key lands
// in, allocated before any entry moves, so that running out of memory leaves
// the map exactly as it was.
class BurstTrieMap::BurstReserve
{
public:
	BurstReserve() = default;
	BurstReserve(const BurstReserve&) = delete;
	BurstReserve& operator=(const BurstReserve&) = delete;
	~BurstReserve()
	{
		while (_nodeCount > 0)
			SystemTableAllocator::Free(_nodes[--_nodeCount]);
		while (_bucketCount > 0)
			SystemTableAllocator::Free(_buckets[--_bucketCount]);
	}

	Bool IsEmpty() const { return _nodeCount == 0 && _bucketCount == 0; }

	// Plans the bursts of the full bucket at depth that inserting key needs
	// and allocates their blocks.
	Bool Prepare(const Bucket* full, UInt key, Int rootSlot, Int depth)
	{
		Int nodes = 0;
		Int buckets = 0;
		for (Int level = depth;; ++level)
		{
			++nodes;
			UInt seen = 0;
			for (Int i = 0; i < BUCKET_SIZE; ++i)
				seen |= UInt(1) << DigitAt(full->_keys[i], rootSlot, level);
			const Int kept = DigitAt(full->_keys[0], rootSlot, level);
			const Int own = DigitAt(key, rootSlot, level);
			buckets += std::popcount(seen) - 1;
			if (seen == (UInt(1) << kept) && own == kept)
				continue;
			if ((seen & (UInt(1) << own)) == 0)
				++buckets;
			break;
		}
		for (; _nodeCount < nodes; ++_nodeCount)
			if (!(_nodes[_nodeCount] = static_cast<Node*>(SystemTableAllocator::Alloc(sizeof(Node), TARVO_SOURCE_LOCATION))))
				return false;
		for (; _bucketCount < buckets; ++_bucketCount)
			if (!(_buckets[_bucketCount] = static_cast<Bucket*>(SystemTableAllocator::Alloc(sizeof(Bucket), TARVO_SOURCE_LOCATION))))
				return false;
		return true;
	}

	Node* TakeNode()
	{
		Node* node = _nodes[--_nodeCount];
		memset(node, 0, sizeof(Node));
		return node;
	}

	// A bucket from the reserve, else a fresh one; null when memory runs out.
	Bucket* TakeBucket()
	{
		if (_bucketCount > 0)
			return _buckets[--_bucketCount];
		return static_cast<Bucket*>(SystemTableAllocator::Alloc(sizeof(Bucket), TARVO_SOURCE_LOCATION));
	}

private:
	Node* _nodes[MAX_DEPTH];
	Bucket* _buckets[NODE_SLOT_COUNT];
	Int _nodeCount = 0;
	Int _bucketCount = 0;
};

Int BurstTrieMap::GetDigitCount(UInt key)
{
	return (67 - std::countl_zero(key)) / 4;
}

Int BurstTrieMap::GetEntryCount(const Bucket* bucket)
{
	return CountOf(bucket);
}

inline void** BurstTrieMap::Walk(Iterator& it, UInt key)
{
	it._slot = GetDigitCount(key);
	it._depth = -1;
	it._bucket = nullptr;
	it._index = 0;
	void** slot = &_slots[it._slot];
	while (*slot && !IsBucket(*slot))
	{
		Node* node = static_cast<Node*>(*slot);
		const Int digit = DigitAt(key, it._slot, ++it._depth);
		it._path[it._depth] = {node, digit};
		slot = &node->_children[digit];
	}
	return slot;
}

void BurstTrieMap::StoreInParent(Iterator& it, void* child)
{
	if (it._depth >= 0)
	{
		const Iterator::Step& step = it._path[it._depth];
		step._node->_children[step._digit] = child;
		return;
	}
	_slots[it._slot] = child;
	if (child)
		_occupiedSlots |= UInt(1) << it._slot;
	else
		_occupiedSlots &= ~(UInt(1) << it._slot);
}

// Enters child at its first entry (FORWARD) or its last, depth-first;
// false when it holds none. Buckets, by far the common case, stay inline.
template <Bool FORWARD>
inline Bool BurstTrieMap::Enter(Iterator& it, void* child)
{
	if (IsBucket(child))
	{
		Bucket* bucket = AsBucket(child);
		const Int count = CountOf(bucket);
		if (count == 0)
			return false;
		it._bucket = bucket;
		it._index = FORWARD ? 0 : count - 1;
		return true;
	}
	return EnterNode<FORWARD>(it, static_cast<Node*>(child));
}

template <Bool FORWARD>
Bool BurstTrieMap::EnterNode(Iterator& it, Node* node)
{
	const Int level = ++it._depth;
	for (Int digit = FORWARD ? 0 : NODE_SLOT_COUNT - 1; digit >= 0 && digit < NODE_SLOT_COUNT; digit += FORWARD ? 1 : -1)
	{
		if (!node->_children[digit])
			continue;
		it._path[level] = {node, digit};
		if (Enter<FORWARD>(it, node->_children[digit]))
			return true;
	}
	--it._depth;
	return false;
}

// From the path's position to the first entry of the next non-empty bucket
// (FORWARD) or the last entry of the previous one; the end when there is none.
template <Bool FORWARD>
void BurstTrieMap::MoveToBucket(Iterator& it)
{
	constexpr Int STEP = FORWARD ? 1 : -1;
	for (; it._depth >= 0; --it._depth)
	{
		Iterator::Step& step = it._path[it._depth];
		for (Int digit = step._digit + STEP; digit >= 0 && digit < NODE_SLOT_COUNT; digit += STEP)
		{
			if (!step._node->_children[digit])
				continue;
			step._digit = digit;
			if (Enter<FORWARD>(it, step._node->_children[digit]))
				return;
		}
	}
	UInt occupied = FORWARD ? _occupiedSlots & (ALL_ONES << (it._slot + 1)) : _occupiedSlots & ((UInt(1) << it._slot) - 1);
	while (occupied)
	{
		const Int slot = FORWARD ? std::countr_zero(occupied) : 63 - std::countl_zero(occupied);
		occupied &= ~(UInt(1) << slot);
		it._slot = slot;
		if (Enter<FORWARD>(it, _slots[slot]))
			return;
	}
	it._bucket = nullptr;
	it._index = 0;
}

BurstTrieMap::Iterator BurstTrieMap::Begin()
{
	Iterator it;
	it._slot = -1;
	MoveToBucket<true>(it);
	return it;
}

BurstTrieMap::Iterator BurstTrieMap::Next(Iterator it)
{
	if (it._bucket && ++it._index >= CountOf(it._bucket))
		MoveToBucket<true>(it);
	return it;
}

// The index of the last entry whose key is not above key; -1 when there is none.
Int BurstTrieMap::FloorIndex(const Bucket* bucket, UInt key)
{
	Int index = CountOf(bucket) - 1;
	while (index >= 0 && bucket->_keys[index] > key)
		--index;
	return index;
}

[[gnu::always_inline]] inline BurstTrieMap::Bucket* BurstTrieMap::FindRootFloor(UInt key, Int& slot, Int& index) const
{
	slot = GetDigitCount(key);
	void* child = _slots[slot];
	if (child)
	{
		if (!IsBucket(child))
			return nullptr;
		index = FloorIndex(AsBucket(child), key);
		if (index >= 0)
			return AsBucket(child);
	}
	// The floor ends the nearest lower slot.
	const UInt below = _occupiedSlots & ((UInt(1) << slot) - 1);
	if (below == 0)
		return nullptr;
	slot = 63 - std::countl_zero(below);
	child = _slots[slot];
	if (!IsBucket(child))
		return nullptr;
	index = CountOf(AsBucket(child)) - 1;
	return index >= 0 ? AsBucket(child) : nullptr;
}

[[gnu::always_inline]] inline void BurstTrieMap::LocateFloor(Iterator& it, UInt key)
{
	Int rootSlot = 0;
	Int index = 0;
	if (Bucket* bucket = FindRootFloor(key, rootSlot, index))
	{
		it._slot = rootSlot;
		it._depth = -1;
		it._bucket = bucket;
		it._index = index;
		return;
	}
	void** slot = Walk(it, key);
	if (*slot && IsBucket(*slot))
	{
		index = FloorIndex(AsBucket(*slot), key);
		if (index >= 0)
		{
			it._bucket = AsBucket(*slot);
			it._index = index;
			return;
		}
	}
	MoveToBucket<false>(it);
}

BurstTrieMap::Iterator BurstTrieMap::FindFloor(UInt key)
{
	Iterator it;
	LocateFloor(it, key);
	return it;
}

void BurstTrieMap::Burst(Bucket* bucket, void** slot, Int rootSlot, Int depth, BurstReserve& reserve)
{
	Node* node = reserve.TakeNode();
	const Int count = CountOf(bucket);
	const Int keptDigit = DigitAt(bucket->_keys[0], rootSlot, depth);
	Int kept = 0;
	Int moved[NODE_SLOT_COUNT] = {};
	for (Int i = 0; i < count; ++i)
	{
		const UInt key = bucket->_keys[i];
		const Int digit = DigitAt(key, rootSlot, depth);
		if (digit == keptDigit)
		{
			bucket->_keys[kept] = key;
			bucket->_values[kept] = bucket->_values[i];
			++kept;
			continue;
		}
		if (!node->_children[digit])
			node->_children[digit] = Tagged(reserve.TakeBucket());
		Bucket* target = AsBucket(node->_children[digit]);
		target->_keys[moved[digit]] = key;
		target->_values[moved[digit]] = bucket->_values[i];
		++moved[digit];
	}
	// No digit but the kept one can collect 16 entries.
	for (Int digit = 0; digit < NODE_SLOT_COUNT; ++digit)
		if (moved[digit] > 0)
			SetCount(AsBucket(node->_children[digit]), moved[digit]);
	SetCount(bucket, kept);
	node->_children[keptDigit] = Tagged(bucket);
	*slot = node;
}

BurstTrieMap::Iterator BurstTrieMap::FindOrInsert(UInt key, Bool& inserted)
{
	inserted = false;
	if (key >= KEY_LIMIT)
		return Iterator();
	BurstReserve reserve;
	Iterator it;
	void** slot = Walk(it, key);
	for (;;)
	{
		void* child = *slot;
		if (!child)
		{
			Bucket* bucket = reserve.TakeBucket();
			if (!bucket)
				return Iterator();
			bucket->_keys[0] = key;
			bucket->_values[0] = 0;
			SetCount(bucket, 1);
			StoreInParent(it, Tagged(bucket));
			++_count;
			it._bucket = bucket;
			it._index = 0;
			inserted = true;
			return it;
		}
		if (!IsBucket(child))
		{
			// A node that a burst has just made.
			Node* node = static_cast<Node*>(child);
			const Int digit = DigitAt(key, it._slot, ++it._depth);
			it._path[it._depth] = {node, digit};
			slot = &node->_children[digit];
			continue;
		}
		Bucket* bucket = AsBucket(child);
		const Int count = CountOf(bucket);
		Int index = 0;
		while (index < count && bucket->_keys[index] < key)
			++index;
		if (index < count && bucket->_keys[index] == key)
		{
			it._bucket = bucket;
			it._index = index;
			return it;
		}
		if (count < BUCKET_SIZE)
		{
			SetCount(bucket, count + 1);
			MoveEntries(bucket, index + 1, bucket, index, count - index);
			bucket->_keys[index] = key;
			bucket->_values[index] = 0;
			++_count;
			it._bucket = bucket;
			it._index = index;
			inserted = true;
			return it;
		}
		if (reserve.IsEmpty() && !reserve.Prepare(bucket, key, it._slot, it._depth + 1))
			return Iterator();
		Burst(bucket, slot, it._slot, it._depth + 1, reserve);
	}
}

// Merges nodes on the iterator's path, deepest first, whose children are
// buckets holding at most MERGE_LIMIT entries together; the iterator keeps
// its place among the entries.
void BurstTrieMap::MergeUp(Iterator& it)
{
	while (it._depth >= 0)
	{
		const Iterator::Step step = it._path[it._depth];
		Int total = 0;
		for (void* child : step._node->_children)
		{
			if (!child)
				continue;
			if (!IsBucket(child))
				return;
			total += CountOf(AsBucket(child));
		}
		if (total > MERGE_LIMIT)
			return;
		Bucket* target = nullptr;
		Int filled = 0;
		Int before = 0;
		for (Int digit = 0; digit < NODE_SLOT_COUNT; ++digit)
		{
			void* child = step._node->_children[digit];
			if (!child)
				continue;
			Bucket* bucket = AsBucket(child);
			const Int count = CountOf(bucket);
			if (digit < step._digit)
				before += count;
			if (!target)
			{
				target = bucket;
				filled = count;
				continue;
			}
			MoveEntries(target, filled, bucket, 0, count);
			filled += count;
			SystemTableAllocator::Free(bucket);
		}
		if (target)
			SetCount(target, filled);
		it._index = before + (it._bucket ? it._index : 0);
		it._bucket = target;
		SystemTableAllocator::Free(step._node);
		--it._depth;
		StoreInParent(it, target ? Tagged(target) : nullptr);
	}
}

void BurstTrieMap::Erase(Iterator& it, Int n)
{
	while (n > 0 && it._bucket)
	{
		Bucket* bucket = it._bucket;
		Int count = CountOf(bucket);
		const Int removed = n < count - it._index ? n : count - it._index;
		MoveEntries(bucket, it._index, bucket, it._index + removed, count - it._index - removed);
		count -= removed;
		_count -= UInt(removed);
		if (count == 0)
		{
			StoreInParent(it, nullptr);
			SystemTableAllocator::Free(bucket);
			it._bucket = nullptr;
			it._index = 0;
		}
		else
			SetCount(bucket, count);
		MergeUp(it);
		n -= removed;
		if (!it._bucket || it._index >= CountOf(it._bucket))
			MoveToBucket<true>(it);
	}
}

Bool BurstTrieMap::ChangeKey(Iterator& it, UInt newKey)
{
	const UInt oldKey = it.GetKey();
	if (newKey == oldKey)
		return true;
	if (newKey >= KEY_LIMIT)
		return false;
	Bool sameBucket = GetDigitCount(newKey) == it._slot;
	for (Int level = 0; sameBucket && level <= it._depth; ++level)
		sameBucket = DigitAt(newKey, it._slot, level) == it._path[level]._digit;
	if (sameBucket)
	{
		// Keys change mostly by a little, so the new place is looked for from
		// the old one on.
		Bucket* bucket = it._bucket;
		const Int count = CountOf(bucket);
		const Int index = it._index;
		Int place = index;
		Int neighbour;
		if (newKey > oldKey)
		{
			while (place + 1 < count && bucket->_keys[place + 1] < newKey)
				++place;
			neighbour = place + 1;
		}
		else
		{
			while (place > 0 && bucket->_keys[place - 1] > newKey)
				--place;
			neighbour = place - 1;
		}
		if (neighbour < 0 || neighbour >= count || bucket->_keys[neighbour] != newKey)
		{
			const UInt value = bucket->_values[index];
			if (place > index)
				MoveEntries(bucket, index, bucket, index + 1, place - index);
			else if (place < index)
				MoveEntries(bucket, place + 1, bucket, place, index - place);
			bucket->_keys[place] = newKey;
			bucket->_values[place] = value;
			it._index = place;
			return true;
		}
	}
	// Insert before erasing, so that running out of memory loses nothing.
	const UInt value = it.GetValue();
	Bool inserted = false;
	Iterator target = FindOrInsert(newKey, inserted);
	if (target.IsEnd())
		return false;
	target.GetValue() = value;
	Iterator old = FindFloor(oldKey);
	Erase(old, 1);
	it = FindFloor(newKey);
	return true;
}

void BurstTrieMap::FreeChild(void* child)
{
	if (IsBucket(child))
	{
		SystemTableAllocator::Free(AsBucket(child));
		return;
	}
	Node* node = static_cast<Node*>(child);
	for (void* grandChild : node->_children)
		if (grandChild)
			FreeChild(grandChild);
	SystemTableAllocator::Free(node);
}

void BurstTrieMap::Reset()
{
	for (void*& slot : _slots)
	{
		if (slot)
			FreeChild(slot);
		slot = nullptr;
	}
	_occupiedSlots = 0;
	_count = 0;
}

namespace
{

// Counts the ranges from it on that begin at or before reach + 1, widening
// reach to the greatest last byte among them.
Int CountReachedRanges(BurstTrieMap& map, BurstTrieMap::Iterator it, UInt& reach)
{
	Int count = 0;
	for (; !it.IsEnd() && (reach == ALL_ONES || it.GetKey() <= reach + 1); it = map.Next(it))
	{
		++count;
		if (it.GetValue() > reach)
			reach = it.GetValue();
	}
	return count;
}

// RemoveRange from the floor's iterator on: out of line, so that cutting a
// range's end takes no frame for iterators.
[[gnu::noinline]] Bool RemoveFromFloor(BurstTrieMap& map, UInt first, UInt last)
{
	BurstTrieMap::Iterator floor = map.FindFloor(first);
	Bool cutFloor = false;
	if (!floor.IsEnd())
	{
		const UInt floorLast = floor.GetValue();
		if (floor.GetKey() == first)
		{
			// The range loses its front; the next range begins beyond its end,
			// so the new key is free.
			if (floorLast > last)
				return map.ChangeKey(floor, last + 1);
		}
		else if (floorLast > last)
		{
			// A failed insertion leaves the map as it was, so the floor's
			// iterator still holds to put its end back.
			floor.GetValue() = first - 1;
			Bool inserted = false;
			BurstTrieMap::Iterator tail = map.FindOrInsert(last + 1, inserted);
			if (tail.IsEnd())
			{
				floor.GetValue() = floorLast;
				return false;
			}
			tail.GetValue() = floorLast;
			return true;
		}
		else if (floorLast == last)
		{
			// Ranges never touch: the next one begins after last.
			floor.GetValue() = first - 1;
			return true;
		}
		else if (floorLast >= first)
		{
			// Cut at the end: a key change on the way may still fail.
			cutFloor = true;
		}
	}
	BurstTrieMap::Iterator walk = floor.IsEnd() ? map.Begin() : floor.GetKey() < first ? map.Next(floor) : floor;
	// The ranges from walk on that begin at or before last; the last of them
	// is cut instead of erased when it reaches beyond last.
	Int count = 0;
	BurstTrieMap::Iterator reaching;
	for (BurstTrieMap::Iterator it = walk; !it.IsEnd() && it.GetKey() <= last; it = map.Next(it))
	{
		++count;
		if (it.GetValue() >= last)
		{
			if (it.GetValue() > last)
				reaching = it;
			break;
		}
	}
	if (!reaching.IsEnd())
	{
		const UInt walkKey = walk.GetKey();
		if (!map.ChangeKey(reaching, last + 1))
			return false;
		if (--count > 0)
			walk = map.FindFloor(walkKey);
	}
	if (count > 0)
		map.Erase(walk, count);
	if (cutFloor)
	{
		// An erase or key change may have moved the floor's entry.
		if (count > 0 || !reaching.IsEnd())
			floor = map.FindFloor(first);
		floor.GetValue() = first - 1;
	}
	return true;
}

} // namespace

Bool AddRange(BurstTrieMap& map, UInt first, UInt last)
{
	if (last < first)
		return true;
	BurstTrieMap::Iterator floor;
	map.LocateFloor(floor, first);
	if (!floor.IsEnd() && (first == 0 || floor.GetValue() >= first - 1))
	{
		if (floor.GetValue() >= last)
			return true;
		BurstTrieMap::Iterator absorbed = map.Next(floor);
		UInt reach = last;
		const Int count = CountReachedRanges(map, absorbed, reach);
		floor.GetValue() = reach;
		map.Erase(absorbed, count);
		return true;
	}
	BurstTrieMap::Iterator reached = floor.IsEnd() ? map.Begin() : map.Next(floor);
	UInt reach = last;
	const Int count = CountReachedRanges(map, reached, reach);
	if (count == 0)
	{
		Bool inserted = false;
		BurstTrieMap::Iterator entry = map.FindOrInsert(first, inserted);
		if (entry.IsEnd())
			return false;
		entry.GetValue() = last;
		return true;
	}
	// The only step that can fail comes first.
	if (!map.ChangeKey(reached, first))
		return false;
	reached.GetValue() = reach;
	if (count > 1)
	{
		BurstTrieMap::Iterator rest = map.Next(reached);
		map.Erase(rest, count - 1);
	}
	return true;
}

Bool RemoveRange(BurstTrieMap& map, UInt first, UInt last)
{
	if (last < first)
		return true;
	// Cutting a range's end, as reading backwards does, needs no iterator.
	Int rootSlot = 0;
	Int index = 0;
	BurstTrieMap::Bucket* bucket = map.FindRootFloor(first, rootSlot, index);
	if (bucket && bucket->_keys[index] < first && bucket->_values[index] == last)
	{
		// Ranges never touch: the next one begins after last.
		bucket->_values[index] = first - 1;
		return true;
	}
	return RemoveFromFloor(map, first, last);
}

} // namespace tarvo
