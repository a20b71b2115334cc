/*
 * Counts the CPUs in the affinity mask, then lowers that count if the cgroup quota allows fewer. A
 * missing or unreadable quota file leaves the mask's count as it is.
 */
#include "sys_linux/processorcount.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvo
{

Int32 ProcessorsOfCpuMax(const char* line)
{
	if (std::strncmp(line, "max", 3) == 0)
		return 0;
	char* end = nullptr;
	const long long quota = std::strtoll(line, &end, 10);
	if (end == line || quota <= 0)
		return 0;
	char* periodEnd = nullptr;
	const long long period = std::strtoll(end, &periodEnd, 10);
	if (periodEnd == end || period <= 0)
		return 0;
	// Rounds up: "150000 100000" gives (150000 + 99999) / 100000 = 2.
	const long long processors = (quota + period - 1) / period;
	return processors > 0x7fffffff ? 0x7fffffff : Int32(processors);
}

Int32 ReadProcessorCount()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof(set), &set) != 0)
		return -1;
	Int32 count = Int32(CPU_COUNT(&set));
	if (count <= 0)
		return -1;
	if (std::FILE* file = std::fopen("/sys/fs/cgroup/cpu.max", "re"))
	{
		char line[64] = {};
		if (std::fgets(line, sizeof(line), file))
		{
			const Int32 allowed = ProcessorsOfCpuMax(line);
			// A quota can only lower the count: 8 allowed on 4 CPUs stays 4.
			if (allowed > 0 && allowed < count)
				count = allowed;
		}
		std::fclose(file);
	}
	return count;
}

} // namespace tarvo
