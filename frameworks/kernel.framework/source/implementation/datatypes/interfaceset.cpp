// Interface sets: sorted by id text, each definition once.
#include "implementation/datatypes/interfaceset.h"

#include <cstring>

#include "implementation/datatypes/typecache.h"
#include "tarvo/system.h"

namespace tarvo
{

// Two ids without text compare as equal, as do two definitions with the same text; Insert tells
// those apart by address.
int CompareIdTexts(const EntityBase* a, const EntityBase* b)
{
	const char* x = a->GetId().GetCString();
	const char* y = b->GetId().GetCString();
	if (!x || !y)
		return x ? 1 : (y ? -1 : 0);
	return strcmp(x, y);
}

Bool MakeRoomForOne(const EntityBase**& items, Int count, Int& capacity)
{
	if (count < capacity)
		return true;
	// The capacities run 8, 16, 32 and so on.
	const Int grownCapacity = capacity ? 2 * capacity : 8;
	void* grown = systemMethodTable.Realloc(items, grownCapacity * Int(sizeof(const EntityBase*)), TARVO_SOURCE_LOCATION);
	if (!grown)
		return false;
	// Pointer and capacity change only after the reallocation has succeeded, so the caller keeps a
	// usable array on failure.
	items = static_cast<const EntityBase**>(grown);
	capacity = grownCapacity;
	return true;
}

void InterfaceSet::Free()
{
	if (_items)
		systemMethodTable.Free(_items);
	*this = {};
}

Bool InterfaceSet::Insert(const EntityBase* definition)
{
	// Finds the first position whose text is not less than the new one. For a, c, e and a new d,
	// low ends at 2, and e moves up one place.
	Int low = 0, high = _count;
	while (low < high)
	{
		const Int middle = (low + high) / 2;
		if (CompareIdTexts(_items[middle], definition) < 0)
			low = middle + 1;
		else
			high = middle;
	}
	// Equal texts form a run starting at low. The whole run is searched by address, since a
	// different definition may carry the same text.
	for (Int i = low; i < _count && CompareIdTexts(_items[i], definition) == 0; ++i)
		if (_items[i] == definition)
			return true;
	if (!MakeRoomForOne(_items, _count, _capacity))
		return false;
	if (low < _count)
		memmove(_items + low + 1, _items + low, size_t(_count - low) * sizeof(const EntityBase*));
	_items[low] = definition;
	++_count;
	return true;
}

UInt InterfaceSet::GetHashCode() const
{
	UInt hash = 0;
	for (Int i = 0; i < _count; ++i)
		hash = JoinTypeKey(hash, MixTypeKey(_items[i]));
	return hash;
}

// The count test keeps memcmp away from the null pointers of empty sets; otherwise the sets are
// equal when they hold the same addresses in the same order.
Bool InterfaceSet::Equals(const InterfaceSet& other) const
{
	return _count == other._count && (_count == 0 || memcmp(_items, other._items, size_t(_count) * sizeof(const EntityBase*)) == 0);
}

} // namespace tarvo
