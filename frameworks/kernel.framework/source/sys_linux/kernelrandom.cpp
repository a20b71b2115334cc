/*
 * Fills a buffer by calling getrandom through a replaceable pointer, moving forward by the bytes
 * each call delivers.
 */
#include "sys_linux/kernelrandom.h"

#include <sys/random.h>

#include <cerrno>

namespace tarvo
{

namespace internal
{
ssize_t (*getRandom)(void* buffer, size_t length, unsigned int flags) = &getrandom;
} // namespace internal

Bool FillFromKernelRandom(void* bytes, Int count)
{
	auto* next = static_cast<UInt8*>(bytes);
	size_t left = count > 0 ? size_t(count) : 0;
	while (left > 0)
	{
		const ssize_t n = internal::getRandom(next, left, 0);
		if (n < 0 && errno == EINTR)
			continue;
		// Zero also ends the loop, which would otherwise repeat without progress.
		if (n <= 0)
			return false;
		next += n;
		left -= size_t(n);
	}
	return true;
}

} // namespace tarvo
