// The client table of "tarvo.IoTextParserInterface#1" (tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"
