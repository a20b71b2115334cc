/*
 * Finds the user's folders by trying an environment variable first and a fallback second. The
 * lookups build on each other: the home folder leads to the configuration base, that to the
 * preferences folder and to the file naming the desktop and documents folders. Results are written
 * straight into the caller's buffer, so after a false return its content is not to be used.
 */
#include "sys_linux/userfolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvo/smallfile.h"

namespace tarvo
{

namespace internal
{
constinit const char* privateTemporaryParent = "/tmp";
} // namespace internal

namespace
{

constexpr mode_t PRIVATE_MODE = 0700;
constexpr Int USER_DIRS_CAPACITY = 16384;
constexpr char HOME_PREFIX[] = "$HOME";

// An absolute path of the environment that fits; copied without one trailing slash.
Bool ReadPathVariable(const char* name, char* path)
{
	const char* value = getenv(name);
	if (!value || value[0] != '/')
		return false;
	const size_t length = strnlen(value, size_t(PATH_CAPACITY));
	if (length >= size_t(PATH_CAPACITY))
		return false;
	memcpy(path, value, length + 1);
	// The root folder "/" keeps its slash, as the text would otherwise become empty.
	if (length > 1 && path[length - 1] == '/')
		path[length - 1] = 0;
	return true;
}

Bool CopyPath(char* path, const char* source)
{
	const size_t length = strnlen(source, size_t(PATH_CAPACITY));
	if (length >= size_t(PATH_CAPACITY))
		return false;
	memcpy(path, source, length + 1);
	return true;
}

// Creates the private folder or checks the one that is there: a folder, not a
// link, owned by this user, mode 0700.
Bool MakePrivateFolder(const char* path)
{
	const Bool created = mkdir(path, PRIVATE_MODE) == 0;
	if (!created && errno != EEXIST)
		return false;
	// The checks and the mode change go through this descriptor, so they concern one and the same
	// folder even if the name is changed meanwhile. O_NOFOLLOW makes a link at the last component
	// fail.
	const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat status{};
	Bool good = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
	// The umask may have taken bits from a folder made just now.
	if (good && created && (status.st_mode & 07777) != PRIVATE_MODE)
		good = fchmod(fd, PRIVATE_MODE) == 0 && fstat(fd, &status) == 0;
	// A folder that was already there is not repaired: with another mode it is refused.
	good = good && (status.st_mode & 07777) == PRIVATE_MODE;
	close(fd);
	return good;
}

// mkdir -p with mode 0700 for every folder it creates.
Bool MakeFolderWithParents(char* path)
{
	// Cuts the path at each slash in turn and restores it: for /home/u/.config it makes /home,
	// /home/u and then the whole path. The search starts after the leading slash, so the path must
	// be absolute and not empty.
	for (char* slash = strchr(path + 1, '/');; slash = strchr(slash + 1, '/'))
	{
		if (slash)
			*slash = 0;
		const Bool made = mkdir(path, PRIVATE_MODE) == 0 || errno == EEXIST;
		if (slash)
			*slash = '/';
		if (!made)
			return false;
		if (!slash)
			break;
	}
	// EEXIST is also reported for a plain file, so the end result is checked; stat follows links,
	// so a link to a folder is accepted.
	struct stat status{};
	return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

Bool FindHomePath(char* path)
{
	if (ReadPathVariable("HOME", path))
		return true;
	struct passwd entry{};
	struct passwd* found = nullptr;
	char buffer[4096];
	// A user without an entry gives result 0 with a null found, so both are tested.
	if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/' ||
		!CopyPath(path, found->pw_dir))
		return false;
	const size_t length = strlen(path);
	if (length > 1 && path[length - 1] == '/')
		path[length - 1] = 0;
	return true;
}

Bool FindTemporaryFolderPath(char* path)
{
	if (ReadPathVariable("TMPDIR", path))
		return true;
	const int n = snprintf(path, size_t(PATH_CAPACITY), "%s/tarvo-%u", internal::privateTemporaryParent, unsigned(geteuid()));
	// A length of PATH_CAPACITY or more means the text was cut, and no folder is made from it.
	return n > 0 && n < PATH_CAPACITY && MakePrivateFolder(path);
}

Bool FindConfigBasePath(char* path)
{
	if (ReadPathVariable("XDG_CONFIG_HOME", path))
		return true;
	return FindHomePath(path) && AppendPathName(path, PATH_CAPACITY, ".config");
}

Bool MakePreferencesBasePath(char* path)
{
	return FindConfigBasePath(path) && AppendPathName(path, PATH_CAPACITY, "Preferences") && MakeFolderWithParents(path);
}

Bool ParseUserDirsEntry(const char* text, const char* key, const char* home, char* path)
{
	const size_t keyLength = strlen(key);
	for (const char* line = text; *line;)
	{
		const char* end = strchr(line, '\n');
		if (!end)
			end = line + strlen(line);
		const char* start = line;
		while (start < end && (*start == ' ' || *start == '\t'))
			++start;
		// Moves on before the line is judged, so that continue goes to the next line.
		line = *end ? end + 1 : end;
		// The length test comes first and keeps the comparisons inside the line. An empty value,
		// KEY="", is one character too short and is passed over like a missing key.
		if (size_t(end - start) <= keyLength + 3 || memcmp(start, key, keyLength) != 0 || start[keyLength] != '=' || start[keyLength + 1] != '"')
			continue;
		// "$HOME/..." or "/...", with backslash escapes, up to the closing quote.
		const char* value = start + keyLength + 2;
		Int length = 0;
		// The character after $HOME must end the name, so "$HOMEPAGE/x" is not expanded but
		// refused below. With home /home/u, "$HOME/Desk" gives /home/u/Desk.
		if (strncmp(value, HOME_PREFIX, sizeof(HOME_PREFIX) - 1) == 0 && (value[5] == '/' || value[5] == '"'))
		{
			if (!CopyPath(path, home))
				return false;
			length = Int(strlen(path));
			value += sizeof(HOME_PREFIX) - 1;
		}
		else if (*value != '/')
			return false;
		for (; value < end && *value != '"'; ++value)
		{
			// An escaped quote is copied and does not end the value; a backslash that ends the
			// line has nothing to escape and is copied itself.
			if (*value == '\\' && value + 1 < end)
				++value;
			if (length + 1 >= PATH_CAPACITY)
				return false;
			path[length++] = *value;
		}
		if (value >= end)
			return false;
		path[length] = 0;
		if (length > 1 && path[length - 1] == '/')
			path[length - 1] = 0;
		return length > 0;
	}
	return false;
}

Bool FindUserDirPath(const char* key, const char* fallbackName, char* path)
{
	char home[PATH_CAPACITY];
	if (!FindHomePath(home))
		return false;
	char file[PATH_CAPACITY];
	char text[USER_DIRS_CAPACITY];
	if (FindConfigBasePath(file) && AppendPathName(file, PATH_CAPACITY, "user-dirs.dirs") && ReadSmallFile(file, text, sizeof(text)) > 0 &&
		ParseUserDirsEntry(text, key, home, path))
		return true;
	// Starts over from home, because a failed parse may have left part of a value in path.
	strcpy(path, home);
	return AppendPathName(path, PATH_CAPACITY, fallbackName);
}

} // namespace tarvo
