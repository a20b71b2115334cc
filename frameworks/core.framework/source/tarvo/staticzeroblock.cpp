/*
 * Defines the zero-filled, 32-byte-aligned block behind null constant references.
 */
#include "tarvo/staticzeroblock.h"

namespace tarvo
{

alignas(32) constinit const UInt8 StaticZeroBlock[STATIC_ZERO_BLOCK_SIZE] = {};

} // namespace tarvo
