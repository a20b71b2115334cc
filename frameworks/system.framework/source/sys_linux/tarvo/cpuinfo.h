// Fields of the first processor's block in /proc/cpuinfo.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The value text of the field ("siblings", "cpu MHz"...) in the first block of
// a cpuinfo text, without surrounding blanks; false when the field is missing.
Bool FindCpuInfoField(const char* text, const char* field, const char** value, Int* length);

// Reads the field from the system's cpuinfo as an unsigned whole number, or,
// for a decimal value, its whole part and its fraction scaled by `scale`.
Bool ReadCpuInfoNumber(const char* field, UInt scale, UInt* number);

} // namespace tarvo
