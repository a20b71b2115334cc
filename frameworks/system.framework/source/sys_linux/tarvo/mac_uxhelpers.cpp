/*
 * Answers a fixed set of sysctl-style names with values gathered from Linux sources: sysconf, the
 * affinity mask, cgroup limits, sysfs and cpuinfo. The two public functions differ only in the
 * width they store. Both go through QueryValue, which picks the source by name and returns false
 * for an unknown one. They copy the value out only after the query succeeded, so the caller's
 * memory is untouched on failure.
 */
#include <sched.h>
#include <unistd.h>

#include <cstring>

#include "tarvo/cgroup.h"
#include "tarvo/cpuinfo.h"
#include "tarvo/smallfile.h"
#include "tarvo/sysctlvalue.h"
#include "tarvo/systemframeworkmodule.h"

TARVO_TRANSLATION_UNIT(::tarvo::systemFrameworkModule)

namespace tarvo
{

namespace
{

constexpr Int MAX_CPUS = 8192;
constexpr UInt HZ_PER_KHZ = 1000;
constexpr UInt HZ_PER_MHZ = 1000000;

Bool QueryMemorySize(UInt* value)
{
	const long pages = sysconf(_SC_PHYS_PAGES);
	const long pageSize = sysconf(_SC_PAGESIZE);
	if (pages <= 0 || pageSize <= 0)
		return false;
	UInt memory = UInt(pages) * UInt(pageSize);
	UInt limit = 0;
	// The limit can only lower the physical size; a limit of 0 is ignored.
	if (FindCgroupMemoryLimit(&limit) && limit > 0 && limit < memory)
		memory = limit;
	*value = memory;
	return true;
}

Bool QueryCpuCount(UInt* value)
{
	// A plain cpu_set_t covers 1024 CPUs, and sched_getaffinity fails when the mask is smaller
	// than the kernel's, so a larger set is allocated.
	cpu_set_t* set = CPU_ALLOC(MAX_CPUS);
	if (!set)
		return false;
	const size_t size = CPU_ALLOC_SIZE(MAX_CPUS);
	CPU_ZERO_S(size, set);
	const Bool read = sched_getaffinity(0, size, set) == 0;
	const int count = read ? CPU_COUNT_S(size, set) : 0;
	CPU_FREE(set);
	if (count <= 0)
		return false;
	UInt cpus = UInt(count);
	UInt limit = 0;
	// With 8 CPUs in the mask and a quota worth 2.5, the limit arrives as 3 and wins. It is at
	// least 1 because a zero quota does not parse, so the count cannot drop to 0.
	if (FindCgroupCpuLimit(&limit) && limit < cpus)
		cpus = limit;
	*value = cpus;
	return true;
}

Bool QueryCpuFrequency(UInt* value)
{
	char path[4096];
	char text[32];
	UInt kiloHertz = 0;
	if (ComposeSystemFilePath(path, sizeof(path), "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
	{
		Int length = ReadSmallFile(path, text, sizeof(text));
		if (length > 0 && text[length - 1] == '\n')
			--length;
		// At most 4 THz, so the product stays far below the 64-bit range.
		if (length > 0 && length <= 10 && strspn(text, "0123456789") == size_t(length))
		{
			for (Int i = 0; i < length; ++i)
				kiloHertz = kiloHertz * 10 + UInt(text[i] - '0');
			if (kiloHertz > 0)
			{
				*value = kiloHertz * HZ_PER_KHZ;
				return true;
			}
		}
	}
	// Reached when the sysfs file is missing, malformed or zero. A value such as "2400.000" MHz
	// becomes 2400000000 Hz.
	return ReadCpuInfoNumber("cpu MHz", HZ_PER_MHZ, value) && *value > 0;
}

Bool QueryValue(const char* name, UInt* value)
{
	if (!name)
		return false;
	if (strcmp(name, "hw.memsize") == 0)
		return QueryMemorySize(value);
	if (strcmp(name, "hw.ncpu") == 0)
		return QueryCpuCount(value);
	if (strcmp(name, "hw.cpufrequency") == 0)
		return QueryCpuFrequency(value);
	if (strcmp(name, "machdep.cpu.cores_per_package") == 0)
		return ReadCpuInfoNumber("cpu cores", 1, value);
	if (strcmp(name, "machdep.cpu.logical_per_package") == 0)
		return ReadCpuInfoNumber("siblings", 1, value);
	return false;
}

} // namespace

Bool SysctlValue32(const char* name, void* address)
{
	UInt value = 0;
	// A value too wide for 32 bits is refused, not truncated: 8 GiB of memory, 8589934592 bytes,
	// gives false here but is served by SysctlValue.
	if (!QueryValue(name, &value) || value > 0xFFFFFFFFu)
		return false;
	const UInt32 narrow = UInt32(value);
	memcpy(address, &narrow, sizeof(narrow));
	return true;
}

Bool SysctlValue(const char* name, void* address)
{
	UInt value = 0;
	if (!QueryValue(name, &value))
		return false;
	// Writes sizeof(UInt) bytes, so the address must have that much room; memcpy puts no demand on
	// its alignment.
	memcpy(address, &value, sizeof(value));
	return true;
}

} // namespace tarvo
