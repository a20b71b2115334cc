// ConfigurationImpl, the implementation of "tarvo.Configuration#1": its
// operations take String keys and texts, turn them into UTF-8 C texts and
// run the database's operations on them.
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

// Every slot of the table, in slot order.
void FillConfigurationTable(ConfigurationInterfaceTable& table);

// ConfigurationImpl as registered.
const InterfaceImplementation& GetConfigurationImplementationRecord();

} // namespace tarvo
