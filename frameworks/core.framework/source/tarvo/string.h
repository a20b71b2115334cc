// The client tables of "tarvo.StringInterface#1" and "tarvo.CStringInterface#1"
// (tarvo/coreclienttables.h). A String is a counted block
// (tarvo/countedblock.h); a reference is a pointer.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

// Drops one reference; the last one hands the String to slot 0.
void ReleaseStringRef(const String* string);

} // namespace tarvo
