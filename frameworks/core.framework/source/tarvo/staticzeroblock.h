// A read-only block of zero bytes that stands for the default value of any
// type: null constant references point here.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

inline constexpr Int STATIC_ZERO_BLOCK_SIZE = 1024;

alignas(32) extern const UInt8 StaticZeroBlock[STATIC_ZERO_BLOCK_SIZE];

// A constant T whose bytes are all zero.
template <typename T>
const T& GetStaticZeroValue()
{
	static_assert(sizeof(T) <= STATIC_ZERO_BLOCK_SIZE && alignof(T) <= 32);
	return *reinterpret_cast<const T*>(StaticZeroBlock);
}

} // namespace tarvo
