// The client table of "tarvo.ConditionVariableInterface#1": the slot the core's
// references call.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class ConditionVariableObject;

struct ConditionVariableInterfaceTable
{
	void (*Free)(ConditionVariableObject* variable);
};

extern ConditionVariableInterfaceTable conditionVariableInterfaceTable;

} // namespace tarvo
