// The types the String and CString client tables pass: characters, the 32-bit
// character buffer, the String block view and a CString's C text (declared
// with the client tables' types), completed by the array they name.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/coreinterfacetypes.h"
