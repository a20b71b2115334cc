// The data types of the job system's interface objects: references to the
// thread-services object count nothing, references to a queue count the queue.
#pragma once

#include "tarvo/datatype.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

void BuildThreadServicesType(DataType* type, const Id& id, InterfaceImplementation* implementation);
void BuildJobQueueType(DataType* type, const Id& id, InterfaceImplementation* implementation);

} // namespace tarvo
