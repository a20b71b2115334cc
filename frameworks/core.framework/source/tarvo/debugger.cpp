/*
 * Reads the process's own status text and looks for a non-zero tracer id; an unreadable file
 * counts as no debugger.
 */
#include "tarvo/debugger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tarvo::Debugger
{

Bool IsPresent()
{
	const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char status[4096];
	size_t length = 0;
	for (;;)
	{
		// One byte stays free for the terminator that strstr needs.
		const ssize_t n = read(fd, status + length, sizeof(status) - 1 - length);
		if (n <= 0)
			break;
		length += size_t(n);
		if (length == sizeof(status) - 1)
			break;
	}
	close(fd);
	status[length] = 0;
	const char* tracer = strstr(status, "\nTracerPid:");
	return tracer && strtol(tracer + strlen("\nTracerPid:"), nullptr, 10) != 0;
}

} // namespace tarvo::Debugger
