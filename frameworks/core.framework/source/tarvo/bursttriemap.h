// BurstTrieMap: an ordered map of unsigned 64-bit keys to 64-bit values in a
// burst trie. Inner nodes branch on one hexadecimal digit of the key; leaves
// are sorted buckets of up to 16 entries that burst into a node when a 17th
// key arrives and merge back when a node's buckets shrink to a few entries.
// AddRange and RemoveRange use it as a set of disjoint, non-touching inclusive
// ranges (key = first, value = last). One thread at a time, no locks.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class BurstTrieMap
{
public:
	static constexpr Int ROOT_SLOT_COUNT = 17;
	static constexpr Int NODE_SLOT_COUNT = 16;
	static constexpr Int BUCKET_SIZE = 16;
	static constexpr Int MAX_DEPTH = 16;
	// A bucket that is not full keeps (count - 16) in its last key word, which
	// lies at or above this limit; keys must stay below it.
	static constexpr UInt KEY_LIMIT = ~UInt(0) - 15;
	// Sibling buckets that hold no more than this many entries together merge.
	static constexpr Int MERGE_LIMIT = 9;

	struct Bucket
	{
		UInt _keys[BUCKET_SIZE];
		UInt _values[BUCKET_SIZE];
	};

	// Child slots hold a node's address or a bucket's address with bit 0 set.
	struct Node
	{
		void* _children[NODE_SLOT_COUNT];
	};

	class Iterator
	{
	public:
		Iterator() = default;
		// Copies only the levels of the path in use: iterators are copied often
		// and most paths are short.
		Iterator(const Iterator& src) { CopyFrom(src); }
		Iterator& operator=(const Iterator& src)
		{
			CopyFrom(src);
			return *this;
		}

		Bool IsEnd() const { return _bucket == nullptr; }
		UInt GetKey() const { return _bucket->_keys[_index]; }
		UInt& GetValue() const { return _bucket->_values[_index]; }

		// Where the entry lies: root slot, depth of the deepest node on the
		// path (-1 when the bucket sits in the root slot), the nodes and digits
		// taken from the root slot down, the bucket and the index in it.
		Int GetRootSlot() const { return _slot; }
		Int GetDepth() const { return _depth; }
		const Node* GetPathNode(Int level) const { return _path[level]._node; }
		Int GetPathDigit(Int level) const { return _path[level]._digit; }
		const Bucket* GetBucket() const { return _bucket; }
		Int GetIndex() const { return _index; }

	private:
		friend class BurstTrieMap;

		struct Step
		{
			Node* _node;
			Int _digit;
		};

		void CopyFrom(const Iterator& src)
		{
			_slot = src._slot;
			_index = src._index;
			_depth = src._depth;
			_bucket = src._bucket;
			for (Int level = 0; level <= _depth; ++level)
				_path[level] = src._path[level];
		}

		Int _slot = 0;
		Int _index = 0;
		Int _depth = -1;
		Bucket* _bucket = nullptr;
		// Levels above _depth are unused and left unset.
		Step _path[MAX_DEPTH];
	};

	BurstTrieMap() = default;
	BurstTrieMap(const BurstTrieMap&) = delete;
	BurstTrieMap& operator=(const BurstTrieMap&) = delete;
	~BurstTrieMap() { Reset(); }

	Int GetCount() const { return Int(_count); }

	// The first entry in ascending key order; end when the map is empty.
	Iterator Begin();

	// The entry of key, or a new one with the value 0 (inserted tells which).
	// End when memory runs out or the key is not below KEY_LIMIT; the map is
	// then exactly as before.
	[[nodiscard]] Iterator FindOrInsert(UInt key, Bool& inserted);

	// The entry with the greatest key not above key; end when there is none.
	Iterator FindFloor(UInt key);

	// The entry after it in ascending key order; end after the last.
	Iterator Next(Iterator it);

	// Removes n consecutive entries from it on; it then stands on the entry
	// that followed them (or the end).
	void Erase(Iterator& it, Int n);

	// Gives the entry a new key and keeps its value, replacing the value of an
	// entry that already has the new key; it then stands on that entry. False
	// when memory runs out or the key is not below KEY_LIMIT; nothing changes then.
	[[nodiscard]] Bool ChangeKey(Iterator& it, UInt newKey);

	// Frees every node and bucket.
	void Reset();

	// The root slot of key: its number of significant hexadecimal digits.
	static Int GetDigitCount(UInt key);
	static Int GetEntryCount(const Bucket* bucket);

private:
	class BurstReserve;
	// The range operations find their floor inline.
	friend Bool AddRange(BurstTrieMap& map, UInt first, UInt last);
	friend Bool RemoveRange(BurstTrieMap& map, UInt first, UInt last);

	// The floor of key when it lies in a bucket that sits directly in a root
	// slot, as in small maps: its bucket, root slot and index. Null when it
	// lies deeper or there is none, which the full walk tells apart.
	Bucket* FindRootFloor(UInt key, Int& slot, Int& index) const;
	void LocateFloor(Iterator& it, UInt key);
	static Int FloorIndex(const Bucket* bucket, UInt key);

	void** Walk(Iterator& it, UInt key);
	// Puts child in the slot that holds the iterator's bucket.
	void StoreInParent(Iterator& it, void* child);
	template <Bool FORWARD>
	Bool Enter(Iterator& it, void* child);
	template <Bool FORWARD>
	Bool EnterNode(Iterator& it, Node* node);
	template <Bool FORWARD>
	void MoveToBucket(Iterator& it);
	void MergeUp(Iterator& it);
	void Burst(Bucket* bucket, void** slot, Int rootSlot, Int depth, BurstReserve& reserve);
	static void FreeChild(void* child);

	void* _slots[ROOT_SLOT_COUNT] = {};
	// Bit d set while root slot d is in use, so that walks skip empty slots at once.
	UInt _occupiedSlots = 0;
	UInt _count = 0;
};

// Adds [first, last] to the range set, merging with ranges it overlaps or
// touches. False only when memory runs out or a new first byte is not below
// KEY_LIMIT; the set is then unchanged. last below first changes nothing.
[[nodiscard]] Bool AddRange(BurstTrieMap& map, UInt first, UInt last);

// Removes [first, last] from the range set, cutting and splitting ranges.
// False only when memory runs out or a new first byte is not below
// KEY_LIMIT; the set is then unchanged. last below first changes nothing.
[[nodiscard]] Bool RemoveRange(BurstTrieMap& map, UInt first, UInt last);

} // namespace tarvo
