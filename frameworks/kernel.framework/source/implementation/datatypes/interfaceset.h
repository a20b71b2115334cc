// Interface sets: distinct interface definitions in ascending order of
// their id texts, the key of an interface-set type.
#pragma once

#include "tarvo/entity.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{

// The order of interface sets: ids compared as C strings, an id without text first.
int CompareIdTexts(const EntityBase* a, const EntityBase* b);

// Grows a full array of definitions (by doubling, from 8); false, array
// unchanged, when out of memory.
[[nodiscard]] Bool MakeRoomForOne(const EntityBase**& items, Int count, Int& capacity);

struct InterfaceSet
{
	const EntityBase** _items = nullptr;
	Int _count = 0;
	Int _capacity = 0;

	void Free();
	// False when out of memory; a definition already there is not added again.
	Bool Insert(const EntityBase* definition);
	UInt GetHashCode() const;
	Bool Equals(const InterfaceSet& other) const;
};

// The interface-set type of the set, which is taken over (moved into a new
// record or freed).
DataTypeResult GetInterfaceSetTypeOf(InterfaceSet& set);

// The definitions of the declarations (a block of ObjectInterfaceDeclaration
// pointers) and of all their bases; an interface without definition is
// reported and leaves the set empty.
[[nodiscard]] ErrorMarker CollectInterfaceSet(InterfaceSet& set, const ValueBlock& references);

} // namespace tarvo
