/*
 * Walks the numeric folders of /proc, reads each one's stat line and passes the parsed entry to a
 * visitor; a separate query resolves the executable link of one id. Nothing is kept between calls,
 * so results describe processes that may since have ended.
 */
#include "sys_linux/proctable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvo
{

namespace
{

// A decimal id of at most nine digits from [text, end); the position after it, or null.
const char* ParseId(const char* text, const char* end, Int32& id)
{
	// Nine digits reach 999999999 at most, so the sum below cannot overflow Int32.
	constexpr Int MAX_DIGITS = 9;
	Int32 value = 0;
	Int digits = 0;
	for (; text < end && *text >= '0' && *text <= '9'; ++text)
	{
		if (++digits > MAX_DIGITS)
			return nullptr;
		value = value * 10 + (*text - '0');
	}
	if (digits == 0)
		return nullptr;
	id = value;
	return text;
}

// The stat line of one process; false when it has gone or is unreadable.
Bool ReadEntry(const char* pidText, ProcEntry& entry)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/%s/stat", pidText);
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char line[512];
	// One read is enough: the fields needed stand at the start, and the parser accepts a line cut
	// after them.
	const ssize_t count = read(fd, line, sizeof(line));
	close(fd);
	return count > 0 && ParseStatLine(line, Int(count), entry);
}

} // namespace

Bool ParseStatLine(const char* line, Int count, ProcEntry& entry)
{
	const char* end = line + count;
	const char* open = static_cast<const char*>(memchr(line, '(', size_t(count)));
	const char* close = nullptr;
	// Searches backwards, since the name may hold ')' itself: "42 (a) b) S 1 " gives id 42, name
	// "a) b" and parent 1.
	for (const char* p = end; open && p > open + 1;)
		if (*--p == ')')
		{
			close = p;
			break;
		}
	if (!open || !close || open == line || open[-1] != ' ')
		return false;
	Int32 pid = 0;
	if (ParseId(line, open - 1, pid) != open - 1)
		return false;
	const Int nameLength = close - open - 1;
	if (nameLength >= PROC_NAME_CAPACITY)
		return false;
	// After the name: a blank, the state letter, a blank and the parent id.
	const char* rest = close + 1;
	if (end - rest < 4 || rest[0] != ' ' || rest[2] != ' ')
		return false;
	Int32 parent = 0;
	const char* after = ParseId(rest + 3, end, parent);
	if (!after || (after < end && *after != ' ' && *after != '\n'))
		return false;
	// Written only after all checks, so a false answer leaves entry untouched.
	entry._pid = pid;
	entry._parent = parent;
	memcpy(entry._name, open + 1, size_t(nameLength));
	entry._name[nameLength] = 0;
	return true;
}

int ForEachProcess(ProcVisitor* visit, void* context)
{
	DIR* proc = opendir("/proc");
	if (!proc)
		return errno;
	while (const dirent* item = readdir(proc))
	{
		Int32 pid = 0;
		const char* name = item->d_name;
		const char* nameEnd = name + strlen(name);
		// Skips names that are not wholly digits, such as "self".
		if (ParseId(name, nameEnd, pid) != nameEnd)
			continue;
		ProcEntry entry{};
		if (ReadEntry(name, entry) && !visit(entry, context))
			break;
	}
	closedir(proc);
	return 0;
}

int ReadExecutablePath(Int32 pid, char* path)
{
	char link[64];
	snprintf(link, sizeof(link), "/proc/%d", int(pid));
	// Checking the process folder first tells an unused id (ESRCH) from a process without an
	// executable link.
	struct stat status{};
	if (pid <= 0 || stat(link, &status) != 0)
		return ESRCH;
	strcat(link, "/exe");
	const ssize_t count = readlink(link, path, size_t(PROC_PATH_CAPACITY));
	if (count < 0)
		return errno;
	// readlink cuts silently and adds no NUL, so a full buffer may hold a cut path.
	if (count >= PROC_PATH_CAPACITY)
		return ENAMETOOLONG;
	path[count] = 0;
	return 0;
}

} // namespace tarvo
