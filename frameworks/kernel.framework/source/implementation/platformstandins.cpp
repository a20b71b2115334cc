/*
 * Supplies the table-driven CRC-32C, the processor-feature record, which starts with its flags
 * false, and three replaceable function pointers; of these only the path check has a default, the
 * others stay null until set.
 */
#include "implementation/platformstandins.h"

#include <cerrno>
#include <sys/stat.h>

namespace tarvo
{

constinit ProcessorFeatureFlags processorFeatureFlags{};

namespace internal
{

namespace
{

struct Crc32cTable
{
	UInt32 _entries[256];

	constexpr Crc32cTable() : _entries{}
	{
		for (UInt32 i = 0; i < 256; ++i)
		{
			UInt32 crc = i;
			for (int bit = 0; bit < 8; ++bit)
				crc = (crc >> 1) ^ ((crc & 1) ? 0x82f63b78u : 0u);
			_entries[i] = crc;
		}
	}
};

constexpr Crc32cTable crc32cTable;

Bool IsPathMissingOnDisk(const char* path)
{
	struct stat status;
	// lstat does not follow a link, so a dangling link still counts as existing. ENOTDIR means a
	// parent in the path is no folder.
	if (lstat(path, &status) == 0)
		return false;
	return errno == ENOENT || errno == ENOTDIR;
}

} // namespace

UInt32 ComputeCrc32c(const void* data, Int size)
{
	const auto* bytes = static_cast<const UInt8*>(data);
	UInt32 crc = 0xffffffffu;
	for (Int i = 0; i < size; ++i)
		crc = crc32cTable._entries[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
	return ~crc;
}

int (*openStartupFile)(const char* name) = nullptr;
Bool (*getFolderPath)(Int32 kind, char* buffer, Int size) = nullptr;
Bool (*isPathMissing)(const char* path) = &IsPathMissingOnDisk;

} // namespace internal

} // namespace tarvo
