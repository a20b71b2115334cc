// The byte order of binary documents in one place: little-endian, loaded and
// stored through memcpy so no access is ever unaligned.
#pragma once

#include <bit>
#include <cstring>
#include <type_traits>

#include "tarvo/apibase.h"

namespace tarvo
{

static_assert(std::endian::native == std::endian::little, "documents are stored in the machine's own order");

// The value's bytes at the address, lowest first.
template <typename T>
void StoreLittleEndian(void* at, T value)
{
	static_assert(std::is_trivially_copyable_v<T>);
	memcpy(at, &value, sizeof(T));
}

} // namespace tarvo
