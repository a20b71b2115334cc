// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, start value all
// ones, final complement. Extending takes the finished value of the bytes so
// far (0 for none) and gives the finished value with the new bytes added.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The processor's CRC-32 instruction when the SSE4.2 flag is set, else tables.
UInt32 ExtendCrc32c(UInt32 crc, const void* data, Int size);

// The two ways, callable on their own; the hardware one only where SSE4.2 exists.
UInt32 ExtendCrc32cTable(UInt32 crc, const void* data, Int size);
UInt32 ExtendCrc32cHardware(UInt32 crc, const void* data, Int size);

} // namespace tarvo
