// The client table of "tarvo.IoMemoryInterface#1": the slot the core's references call.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class IoMemoryObject;

struct IoMemoryInterfaceTable
{
	void (*Free)(IoMemoryObject* memory);
};

extern IoMemoryInterfaceTable ioMemoryInterfaceTable;

} // namespace tarvo
