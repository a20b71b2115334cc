// Arbitrary bytes as a /proc/PID/stat line: a parsed name always fits its
// buffer and ends in a NUL, and the ids are never negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sys_linux/proctable.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	ProcEntry entry{};
	if (ParseStatLine(reinterpret_cast<const char*>(data), Int(size), entry))
	{
		if (entry._pid < 0 || entry._parent < 0 || !memchr(entry._name, 0, sizeof(entry._name)))
			abort();
	}
	return 0;
}
