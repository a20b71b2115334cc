// The os-release reader under the fuzzer: any bytes give either nothing or a
// bounded, non-empty, valid UTF-8 name without control characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sys_linux/osrelease.h"
#include "tarvo/validutf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace tarvo;
	if (size > size_t(OS_RELEASE_FILE_CAPACITY))
		return 0;
	char name[OS_NAME_CAPACITY];
	memset(name, 0x55, sizeof(name));
	const Bool found = ParseOsPrettyName(reinterpret_cast<const char*>(data), Int(size), name);
	const size_t length = strnlen(name, sizeof(name));
	if (length == sizeof(name) || found != (length > 0))
		abort();
	if (found && !IsValidUtf8(name, Int(length)))
		abort();
	for (size_t i = 0; i < length; ++i)
		if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F)
			abort();
	return 0;
}
