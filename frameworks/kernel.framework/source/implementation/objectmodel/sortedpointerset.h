// A set of interface definitions, sorted on demand by id text: the key of
// the proxy-class cache. The set owns its array.
#pragma once

#include "implementation/datatypes/interfaceset.h"

namespace tarvo
{

struct SortedPointerSet
{
	const EntityBase** _data = nullptr;
	Int _count = 0;
	Int _capacity = 0;
	// The order of _data is valid.
	Bool _sorted = false;

	SortedPointerSet() = default;
	// Takes over the collected set's array, which is in set order already.
	explicit SortedPointerSet(InterfaceSet&& set);
	SortedPointerSet(SortedPointerSet&& other) noexcept;
	SortedPointerSet& operator=(SortedPointerSet&& other) noexcept;
	~SortedPointerSet();

	// False when out of memory; the set stays as it was.
	[[nodiscard]] Bool Append(const EntityBase* element);
	void Sort();

	// The wrapping sum of the elements' address hashes: the same in any order.
	static UInt GetHashCode(SortedPointerSet& set);
	// True when every element of second is in first.
	static Bool ContainsAll(SortedPointerSet& first, SortedPointerSet& second);
	// As above, for sets sorted already.
	static UInt GetSortedHashCode(const SortedPointerSet& set);
	static Bool ContainsAllSorted(const SortedPointerSet& first, const SortedPointerSet& second);
};

} // namespace tarvo
