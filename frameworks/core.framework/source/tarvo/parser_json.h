// The client table of "tarvo.NetworkProtocolJSONInterface#1" (tarvo/coreclienttables.h):
// a data dictionary as JSON text and back, for module libraries.
#pragma once

#include "tarvo/coreclienttables.h"
