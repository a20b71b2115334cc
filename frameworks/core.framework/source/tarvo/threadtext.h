// The text of a thread object in diagnostics.
#pragma once

#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

// out = "ThreadInterface 0x... (CoreJob: 0x...)": the object's address and its
// job record's, each "0x" and 16 upper-case hexadecimal digits.
String*& DescribeThread(String*& out, ThreadObject* thread);

} // namespace tarvo
