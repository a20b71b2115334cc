#include "memory/memoryplatform.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tarvo
{

namespace
{

constexpr char CGROUP_ROOT[] = "/sys/fs/cgroup";
constexpr char OWN_CGROUP[] = "/proc/self/cgroup";
constexpr Int TEXT_CAPACITY = 4096;

// Reads at most capacity - 1 bytes of a small file; -1 when it cannot be read.
Int ReadSmallFile(const char* path, char* buffer, Int capacity)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	Int total = 0;
	while (total < capacity - 1)
	{
		const ssize_t n = read(fd, buffer + total, size_t(capacity - 1 - total));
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

// The path of the process's cgroup v2 group ("0::<path>"), or false.
Bool FindOwnCgroupPath(char* path, Int capacity)
{
	char text[TEXT_CAPACITY];
	const Int length = ReadSmallFile(OWN_CGROUP, text, TEXT_CAPACITY);
	if (length <= 0)
		return false;
	for (char* line = text; line && *line; )
	{
		char* end = strchr(line, '\n');
		if (end)
			*end = 0;
		if (strncmp(line, "0::", 3) == 0)
		{
			const int n = snprintf(path, size_t(capacity), "%s%s/memory.max", CGROUP_ROOT, line + 3);
			return n > 0 && n < capacity;
		}
		line = end ? end + 1 : nullptr;
	}
	return false;
}

} // namespace

Bool ParseCgroupMemoryMax(const char* text, Int length, UInt* limit)
{
	// One decimal number, optionally followed by one newline; "max" means none.
	if (length > 0 && text[length - 1] == '\n')
		--length;
	if (length <= 0 || length > 20)
		return false;
	UInt value = 0;
	for (Int i = 0; i < length; ++i)
	{
		if (text[i] < '0' || text[i] > '9')
			return false;
		const UInt digit = UInt(text[i] - '0');
		if (value > (~UInt(0) - digit) / 10)
			return false;
		value = value * 10 + digit;
	}
	*limit = value;
	return true;
}

Bool ReadCgroupMemoryLimit(const char* path, UInt* limit)
{
	char text[64];
	const Int length = ReadSmallFile(path, text, sizeof(text));
	return length > 0 && ParseCgroupMemoryMax(text, length, limit);
}

Bool QuerySystemPhysicalMemory(UInt* bytes)
{
	const long pages = sysconf(_SC_PHYS_PAGES);
	const long pageSize = sysconf(_SC_PAGESIZE);
	if (pages <= 0 || pageSize <= 0)
		return false;
	UInt memory = UInt(pages) * UInt(pageSize);
	char path[TEXT_CAPACITY];
	UInt limit = 0;
	if ((FindOwnCgroupPath(path, sizeof(path)) && ReadCgroupMemoryLimit(path, &limit)) ||
		ReadCgroupMemoryLimit("/sys/fs/cgroup/memory.max", &limit))
	{
		if (limit > 0 && limit < memory)
			memory = limit;
	}
	*bytes = memory;
	return true;
}

UInt QuerySystemHeapAllocatedBytes()
{
	const struct mallinfo2 info = mallinfo2();
	return UInt(info.uordblks + info.hblkhd);
}

Int QuerySystemProcessorCount()
{
	const long count = sysconf(_SC_NPROCESSORS_ONLN);
	return count > 0 ? Int(count) : 1;
}

} // namespace tarvo
