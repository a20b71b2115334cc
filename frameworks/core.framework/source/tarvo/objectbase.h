// The client table of "tarvo.ClassInterface#1": the slot the core's class
// references call.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class ClassRecord;

struct ClassInterfaceTable
{
	void (*Free)(ClassRecord* classRecord);
};

extern ClassInterfaceTable classInterfaceTable;

} // namespace tarvo
