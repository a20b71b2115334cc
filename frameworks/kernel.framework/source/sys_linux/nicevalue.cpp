/*
 * Maps a priority to a nice value and sets it on the calling thread, but just while the
 * process-wide flag permitted is set. DetectNiceValuesPermitted or SetNiceValuesPermitted has to
 * run first, as the flag starts false and ApplyNiceValue then answers false without a system call.
 */
#include "sys_linux/nicevalue.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvo
{

namespace
{

constexpr Int HIGHEST_NICE = -5;
constexpr UInt CAP_SYS_NICE_BIT = UInt(1) << 23;

std::atomic<Bool> permitted{false};

Bool HasSysNiceCapability()
{
	std::FILE* status = std::fopen("/proc/self/status", "re");
	if (!status)
		return false;
	char line[256];
	Bool has = false;
	while (std::fgets(line, sizeof(line), status))
		if (std::strncmp(line, "CapEff:", 7) == 0)
		{
			// CapEff is a hexadecimal mask; strtoull skips the blanks after the colon.
			has = (std::strtoull(line + 7, nullptr, 16) & CAP_SYS_NICE_BIT) != 0;
			break;
		}
	std::fclose(status);
	return has;
}

} // namespace

Int NiceValueFor(Int16 priority)
{
	switch (priority)
	{
		case -127:
			return 10;
		case -63:
			return 5;
		case 63:
			return HIGHEST_NICE;
		default:
			return 0;
	}
}

Bool DetectNiceValuesPermitted()
{
	// With HIGHEST_NICE at -5 the soft limit must be at least 20 + 5 = 25.
	rlimit limit{};
	// RLIMIT_NICE allows nice values down to 20 - limit.
	const Bool byLimit = getrlimit(RLIMIT_NICE, &limit) == 0 &&
		(limit.rlim_cur == RLIM_INFINITY || Int(limit.rlim_cur) >= 20 - HIGHEST_NICE);
	permitted.store(byLimit || HasSysNiceCapability());
	return permitted.load();
}

Bool AreNiceValuesPermitted()
{
	return permitted.load();
}

void SetNiceValuesPermitted(Bool value)
{
	permitted.store(value);
}

Bool ApplyNiceValue(Int16 priority)
{
	if (!permitted.load())
		return false;
	// Linux takes a thread id here, so the process's other threads keep their nice value.
	const id_t thread = id_t(syscall(SYS_gettid));
	return setpriority(PRIO_PROCESS, thread, int(NiceValueFor(priority))) == 0;
}

} // namespace tarvo
