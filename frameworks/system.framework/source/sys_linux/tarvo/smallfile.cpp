/*
 * Reads a small file into a caller's buffer as NUL-terminated text and joins the root prefix with
 * the path parts.
 */
#include "tarvo/smallfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo
{

Int ReadSmallFile(const char* path, char* buffer, Int capacity)
{
	if (capacity <= 0)
		return -1;
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	Int total = 0;
	// The last byte stays reserved for the NUL: with capacity 5, a ten-byte file yields 4 bytes.
	while (total < capacity - 1)
	{
		const ssize_t n = read(fd, buffer + total, size_t(capacity - 1 - total));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
		{
			close(fd);
			return -1;
		}
		if (n == 0)
			break;
		total += n;
	}
	close(fd);
	buffer[total] = 0;
	return total;
}

} // namespace tarvo

#include <cstdio>

namespace tarvo
{

namespace internal
{
constinit const char* systemFileRoot = "";
} // namespace internal

Bool ComposeSystemFilePath(char* path, Int capacity, const char* first, const char* second)
{
	const int n = snprintf(path, size_t(capacity), "%s%s%s", internal::systemFileRoot, first, second);
	// snprintf returns the length it wanted, so n equal to capacity already means a cut path.
	return n > 0 && n < capacity;
}

} // namespace tarvo
