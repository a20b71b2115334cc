// The client table of "tarvo.TimerInterface#1": the slot the core's references call.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class TimerObject;

struct TimerInterfaceTable
{
	void (*Free)(TimerObject* timer);
};

extern TimerInterfaceTable timerInterfaceTable;

} // namespace tarvo
