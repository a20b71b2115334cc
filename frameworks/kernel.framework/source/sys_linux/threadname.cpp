/*
 * Fits thread names into the small fixed size the system accepts, and sets them on the calling
 * thread.
 */
#include "sys_linux/threadname.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

namespace tarvo
{

void MakeShortWorkerName(char* out, const char* queueName, Int index)
{
	char suffix[OS_THREAD_NAME_SIZE];
	const int suffixLength = std::snprintf(suffix, sizeof(suffix), "#%lld", static_cast<long long>(index));
	// snprintf returns the uncut length, so a very long index makes room negative; the prefix is
	// then empty and the suffix itself is cut.
	const Int room = OS_THREAD_NAME_SIZE - 1 - suffixLength;
	Int prefix = Int(std::strlen(queueName));
	if (prefix > room)
		prefix = room > 0 ? room : 0;
	std::memcpy(out, queueName, size_t(prefix));
	std::snprintf(out + prefix, size_t(OS_THREAD_NAME_SIZE - prefix), "%s", suffix);
}

Bool SetOsThreadName(const char* name)
{
	char shortName[OS_THREAD_NAME_SIZE];
	std::snprintf(shortName, sizeof(shortName), "%s", name);
	return pthread_setname_np(pthread_self(), shortName) == 0;
}

} // namespace tarvo
