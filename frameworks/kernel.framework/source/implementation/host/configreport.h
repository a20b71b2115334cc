// The outputs of the configuration database: the report of parameters that
// nothing accepted, the full dump and the parameter help. Warnings go to the
// warning channel, every other line to the diagnostic channel.
#pragma once

#include "implementation/host/configdatabase.h"

namespace tarvo
{

struct ParameterHelpEntry;

void ReportUnknownParameters(ConfigDatabase& database);

void PrintConfiguration(ConfigDatabase& database);

// The help of the categories the command line asked for, then empties the help
// table. Nothing without the application's folder.
void PrintCommandLineHelp();

void PrintParameterHelpEntry(const char* name, const ParameterHelpEntry& entry);

} // namespace tarvo
