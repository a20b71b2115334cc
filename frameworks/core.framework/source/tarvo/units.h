// The client tables of "tarvo.DimensionInterface#1" and "tarvo.UnitInterface#1":
// the slot the core's references call.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class DimensionObject;
class UnitObject;

struct DimensionInterfaceTable
{
	void (*Free)(DimensionObject* dimension);
};

struct UnitInterfaceTable
{
	void (*Free)(UnitObject* unit);
};

extern DimensionInterfaceTable dimensionInterfaceTable;
extern UnitInterfaceTable unitInterfaceTable;

} // namespace tarvo
