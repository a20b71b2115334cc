// The binding records of the core's static interfaces that the core itself
// calls before the registration units exist. The registration units register
// them; until then they stay unregistered, unresolved records.
#pragma once

#include "tarvo/interfacebinding.h"

namespace tarvo
{

// "tarvo.System#1"
extern InterfaceBinding systemBinding;
// "tarvo.ThreadServices#1"
extern InterfaceBinding threadServicesBinding;
// "tarvo.StringInterface#1"
extern InterfaceBinding stringInterfaceBinding;
// "tarvo.CStringInterface#1"
extern InterfaceBinding cStringInterfaceBinding;
// "tarvo.PerformanceMonitorInterface#1"
extern InterfaceBinding performanceMonitorBinding;
// "tarvo.ClassInterface#1"
extern InterfaceBinding classInterfaceBinding;
// "tarvo.ExtensionPointInterface#1"
extern InterfaceBinding extensionPointInterfaceBinding;

} // namespace tarvo
