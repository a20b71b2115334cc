/*
 * Keeps an owned array of entity pointers that is put in id-text order only when an operation
 * needs it. Appending just marks the order as stale; the non-const hash and containment functions
 * sort first and then hand over to the const ones, which expect sorted sets. Hashing works on
 * addresses, while searching goes by id text and then by address.
 */
#include "implementation/objectmodel/sortedpointerset.h"

#include <algorithm>
#include <utility>

#include "tarvo/hashmap.h"
#include "tarvo/system.h"

namespace tarvo
{

SortedPointerSet::SortedPointerSet(InterfaceSet&& set) : _data(set._items), _count(set._count), _capacity(set._capacity), _sorted(true)
{
	set = {};
}

SortedPointerSet::SortedPointerSet(SortedPointerSet&& other) noexcept
	: _data(std::exchange(other._data, nullptr)), _count(std::exchange(other._count, 0)), _capacity(std::exchange(other._capacity, 0)),
	  _sorted(std::exchange(other._sorted, false))
{
}

SortedPointerSet& SortedPointerSet::operator=(SortedPointerSet&& other) noexcept
{
	// Without this test a self-assignment would free the array and then take it over.
	if (this != &other)
	{
		this->~SortedPointerSet();
		new (this) SortedPointerSet(std::move(other));
	}
	return *this;
}

SortedPointerSet::~SortedPointerSet()
{
	if (_data)
		systemMethodTable.Free(_data);
}

Bool SortedPointerSet::Append(const EntityBase* element)
{
	if (!MakeRoomForOne(_data, _count, _capacity))
		return false;
	_data[_count++] = element;
	_sorted = false;
	return true;
}

void SortedPointerSet::Sort()
{
	// Fewer than two elements are in order as they are, so only the flag changes.
	if (!_sorted && _count > 1)
		std::sort(_data, _data + _count, [](const EntityBase* a, const EntityBase* b) { return CompareIdTexts(a, b) < 0; });
	_sorted = true;
}

UInt SortedPointerSet::GetSortedHashCode(const SortedPointerSet& set)
{
	// Elements with equal id text may be sorted either way round; a sum gives the same hash for
	// both.
	UInt hash = 0;
	for (Int i = 0; i < set._count; ++i)
		hash += MixHashBits(reinterpret_cast<UInt>(set._data[i]));
	return hash;
}

UInt SortedPointerSet::GetHashCode(SortedPointerSet& set)
{
	set.Sort();
	return GetSortedHashCode(set);
}

Bool SortedPointerSet::ContainsAllSorted(const SortedPointerSet& first, const SortedPointerSet& second)
{
	if (&first == &second)
		return true;
	// Counting like this relies on distinct pointers: {A, A} against {A} is false here.
	if (second._count > first._count)
		return false;
	const EntityBase** end = first._data + first._count;
	for (Int i = 0; i < second._count; ++i)
	{
		const EntityBase* element = second._data[i];
		// Elements of equal id text lie side by side; one of them must be this one.
		const EntityBase** at =
			std::lower_bound(first._data, end, element, [](const EntityBase* a, const EntityBase* b) { return CompareIdTexts(a, b) < 0; });
		// If A1 and A2 share a text and A2 is wanted, the search lands on A1 and this loop steps
		// on to A2.
		while (at != end && *at != element && CompareIdTexts(*at, element) == 0)
			++at;
		if (at == end || *at != element)
			return false;
	}
	return true;
}

Bool SortedPointerSet::ContainsAll(SortedPointerSet& first, SortedPointerSet& second)
{
	// Only sets that may hold the other need their order.
	if (&first != &second && second._count <= first._count)
	{
		first.Sort();
		second.Sort();
	}
	return ContainsAllSorted(first, second);
}

} // namespace tarvo
