// The client table of "tarvo.UrlInterface#1" (tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"
