/*
 * Builds the folder name from two independent steps: the caller hashes the path's code points
 * first, then passes the result with the path text to the formatter.
 */
#include "sys_linux/preferencesname.h"

#include <cstdio>
#include <cstring>

#include "sys_linux/crc32c.h"

namespace tarvo
{

UInt32 HashPreferencesPath(const UInt32* codePoints, Int count)
{
	// Up to 64 code points, 256 bytes, go into each call; the running crc joins the chunks.
	constexpr Int CHUNK = 64;
	UInt8 bytes[CHUNK * 4];
	UInt32 crc = 0;
	for (Int done = 0; done < count;)
	{
		const Int n = count - done < CHUNK ? count - done : CHUNK;
		for (Int i = 0; i < n; ++i)
		{
			const UInt32 code = codePoints[done + i];
			bytes[4 * i] = UInt8(code);
			bytes[4 * i + 1] = UInt8(code >> 8);
			bytes[4 * i + 2] = UInt8(code >> 16);
			bytes[4 * i + 3] = UInt8(code >> 24);
		}
		crc = ExtendCrc32c(crc, bytes, 4 * n);
		done += n;
	}
	return crc;
}

// "/opt/App:2" with hash 0x1F gives "App_2_0000001F".
Bool FormatPreferencesFolderName(const char* startupPath, UInt32 hash, char* name, Int capacity)
{
	const char* slash = strrchr(startupPath, '/');
	const char* last = slash ? slash + 1 : startupPath;
	const int n = snprintf(name, size_t(capacity), "%s_%08X", last, unsigned(hash));
	if (n < 0 || n >= capacity)
		return false;
	for (char* c = name; *c; ++c)
		if (*c == ':')
			*c = '_';
	return true;
}

} // namespace tarvo
