// The client table of "tarvo.JobQueueInterface#1" (tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"
