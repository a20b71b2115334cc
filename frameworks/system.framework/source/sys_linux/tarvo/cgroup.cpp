/*
 * Finds the memory and CPU caps of the process's control group by reading short kernel text files
 * and parsing them. Each public Find function hands a file name and a parser to one shared
 * template, which tries the process's own group first and the root of the cgroup mount second. The
 * parsers take a text with an explicit length and touch no files. They write their output only on
 * success, so a caller's value survives a failed parse.
 */
#include "tarvo/cgroup.h"

#include <cstring>

#include "tarvo/smallfile.h"

namespace tarvo
{

namespace
{

constexpr Int PATH_CAPACITY = 4096;

// One decimal number of at most 20 digits.
Bool ParseDecimal(const char* text, Int length, UInt* value)
{
	if (length <= 0 || length > 20)
		return false;
	UInt result = 0;
	for (Int i = 0; i < length; ++i)
	{
		if (text[i] < '0' || text[i] > '9')
			return false;
		const UInt digit = UInt(text[i] - '0');
		// Tested before the multiplication, because an unsigned overflow would wrap unnoticed.
		// With a 64-bit UInt, 18446744073709551615 still passes, while a last digit of 6 is
		// refused.
		if (result > (~UInt(0) - digit) / 10)
			return false;
		result = result * 10 + digit;
	}
	*value = result;
	return true;
}

// The file of the process's cgroup v2 group ("0::<path>" in /proc/self/cgroup).
Bool ComposeOwnCgroupFile(char* path, Int capacity, const char* fileName)
{
	char text[PATH_CAPACITY];
	char own[PATH_CAPACITY];
	if (!ComposeSystemFilePath(own, sizeof(own), "/proc/self/cgroup") || ReadSmallFile(own, text, sizeof(text)) <= 0)
		return false;
	for (char* line = text; line && *line;)
	{
		char* end = strchr(line, '\n');
		if (end)
			*end = 0;
		if (strncmp(line, "0::", 3) == 0)
		{
			const char* group = line + 3;
			// The root group is written as "/"; emptied here, it joins to "/memory.max" instead of
			// "//memory.max".
			if (strcmp(group, "/") == 0)
				group = "";
			char relative[PATH_CAPACITY];
			const Int groupLength = Int(strlen(group));
			const Int nameLength = Int(strlen(fileName));
			// The 2 leaves room for the joining slash and the final NUL. A path with "/.." lies
			// outside the process's cgroup namespace and names no directory below the mount.
			if (groupLength + nameLength + 2 > Int(sizeof(relative)) || strstr(group, "/..") || (group[0] && group[0] != '/'))
				return false;
			memcpy(relative, group, size_t(groupLength));
			relative[groupLength] = '/';
			memcpy(relative + groupLength + 1, fileName, size_t(nameLength) + 1);
			return ComposeSystemFilePath(path, capacity, "/sys/fs/cgroup", relative);
		}
		line = end ? end + 1 : nullptr;
	}
	return false;
}

template <typename Parse>
Bool FindCgroupLimit(const char* fileName, UInt* limit, Parse parse)
{
	char path[PATH_CAPACITY];
	char text[64];
	for (int attempt = 0; attempt < 2; ++attempt)
	{
		// The second attempt also runs when the group's own file was read but holds "max", since
		// the parser reports that as false too.
		const Bool composed = attempt == 0 ? ComposeOwnCgroupFile(path, sizeof(path), fileName)
											: ComposeSystemFilePath(path, sizeof(path), "/sys/fs/cgroup/", fileName);
		if (!composed)
			continue;
		const Int length = ReadSmallFile(path, text, sizeof(text));
		if (length > 0 && parse(text, length, limit))
			return true;
	}
	return false;
}

} // namespace

Bool ParseCgroupMemoryMax(const char* text, Int length, UInt* limit)
{
	// One decimal number, optionally followed by one newline; "max" means none.
	if (length > 0 && text[length - 1] == '\n')
		--length;
	return ParseDecimal(text, length, limit);
}

Bool ReadCgroupMemoryLimit(const char* path, UInt* limit)
{
	char text[64];
	const Int length = ReadSmallFile(path, text, sizeof(text));
	return length > 0 && ParseCgroupMemoryMax(text, length, limit);
}

Bool ParseCgroupCpuMax(const char* text, Int length, UInt* cpus)
{
	if (length > 0 && text[length - 1] == '\n')
		--length;
	// A negative length cast to size_t would become a huge search range, so it is cut to zero
	// first.
	const char* blank = static_cast<const char*>(memchr(text, ' ', size_t(length > 0 ? length : 0)));
	if (!blank)
		return false;
	UInt quota = 0;
	UInt period = 0;
	const Int quotaLength = blank - text;
	// "max 100000" fails here because "max" is not a decimal. The zero test on the period guards
	// the division below: "150000 100000" gives 1 plus 1 for the remainder, so 2 CPUs.
	if (!ParseDecimal(text, quotaLength, &quota) || !ParseDecimal(blank + 1, length - quotaLength - 1, &period) || period == 0 || quota == 0)
		return false;
	*cpus = quota / period + (quota % period != 0);
	return true;
}

Bool FindCgroupMemoryLimit(UInt* limit)
{
	return FindCgroupLimit("memory.max", limit, ParseCgroupMemoryMax);
}

Bool FindCgroupCpuLimit(UInt* cpus)
{
	return FindCgroupLimit("cpu.max", cpus, ParseCgroupCpuMax);
}

} // namespace tarvo
