// SecureRandomImpl, the implementation of "tarvo.SecureRandom#1": every byte
// comes from the kernel's random source, with or without a provider.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

namespace SecureRandomImpl
{

// out = the one static provider; providers are not counted.
void*& GetDefaultProvider(void*& out);
// Takes the provider out of *provider (null afterwards) and fills count bytes
// at start. Nothing to fill (no start, a count of 0 or less) is true; when
// the kernel gives no bytes the block is zeroed and the answer is false.
Bool GetRandomBytes(void** provider, void* start, Int count);

} // namespace SecureRandomImpl

} // namespace tarvo
