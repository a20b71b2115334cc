// The configuration database after phase 1: the folder placeholders replaced
// once the application knows its folders, the finish at the end of the start,
// and the free at the kernel's end.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Phase 2: folder placeholders, the executable's string declarations, the
// table of declared variables. False when a folder or memory is missing.
Bool CorrectConfigurationPlaceholders();

// The report of unknown and out-of-range parameters, then the dump when
// g_outputConfiguration is set.
void ConfigDatabaseFinish();

// The declared-variable table, the help table and every entry.
void FreeConfigDatabase();

extern Bool g_outputConfiguration;

} // namespace tarvo
