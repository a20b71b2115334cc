// The client tables of "tarvo.DimensionInterface#1" and "tarvo.UnitInterface#1"
// (tarvo/coreclienttables.h), and the unit list a dimension hands out.
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/countedblock.h"

namespace tarvo
{

// A dimension's units as DimensionInterface::GetUnits hands them out: a
// counted block that never changes once published.
struct UnitList
{
	UnitObject* const* _units;
	Int _count;
	Int _capacity;
	// Called with the last reference: lets go of the units and the storage.
	void (*_free)(UnitList* list);
};

inline void ReleaseUnitList(UnitList* list)
{
	if (DropReference(list))
		list->_free(list);
}

} // namespace tarvo
