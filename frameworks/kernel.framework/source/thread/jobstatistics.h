// The job statistics printout: per queue the jobs executed since the last
// printout and the load of each worker, on the standard error stream.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

void PrintJobStatistics();

namespace internal
{
// The capacity the statistics table has grown to, and a reset for tests.
Int GetStatisticsCapacity();
void FreeJobStatistics();
} // namespace internal

} // namespace tarvo
