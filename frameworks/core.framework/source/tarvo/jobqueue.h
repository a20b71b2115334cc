// The client table of "tarvo.JobQueueInterface#1": the slot the core's references call.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class JobQueueObject;

struct JobQueueInterfaceTable
{
	void (*Free)(JobQueueObject* queue);
};

extern JobQueueInterfaceTable jobQueueInterfaceTable;

} // namespace tarvo
