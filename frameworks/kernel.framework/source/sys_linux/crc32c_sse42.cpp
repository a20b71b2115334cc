// Built for SSE4.2 function by function, so the rest of the kernel runs on
// processors without it; callers check the flag first.
#include <nmmintrin.h>

#include <cstring>

#include "sys_linux/crc32c.h"

namespace tarvo
{

__attribute__((target("sse4.2"))) UInt32 ExtendCrc32cHardware(UInt32 crc, const void* data, Int size)
{
	const auto* bytes = static_cast<const UInt8*>(data);
	UInt state = UInt32(~crc);
	for (; size >= 8; size -= 8, bytes += 8)
	{
		UInt word = 0;
		std::memcpy(&word, bytes, 8);
		state = _mm_crc32_u64(state, word);
	}
	UInt32 tail = UInt32(state);
	for (; size > 0; --size, ++bytes)
		tail = _mm_crc32_u8(tail, *bytes);
	return ~tail;
}

} // namespace tarvo
