/*
 * Finds the application's folder by resolving the executable's path into the caller's buffer and
 * shortening it there, first to its folder, then to an enclosing bundle.
 */
#include "sys_linux/bundlelocation.h"

#include <stdlib.h>

#include <cstring>

namespace tarvo
{

namespace internal
{
constinit const char* executablePathOverride = nullptr;
} // namespace internal

namespace
{

constexpr char BUNDLE_SUFFIX[] = ".app";
constexpr char BUNDLE_EXECUTABLE_FOLDER[] = "/Contents/MacOS";

Bool EndsWith(const char* text, Int length, const char* suffix)
{
	const Int suffixLength = Int(strlen(suffix));
	// The length test comes first, so the compare never starts before the text.
	return length >= suffixLength && memcmp(text + length - suffixLength, suffix, size_t(suffixLength)) == 0;
}

} // namespace

Bool GetExecutablePath(char* path)
{
	const char* source = internal::executablePathOverride ? internal::executablePathOverride : "/proc/self/exe";
	return realpath(source, path) != nullptr;
}

Bool GetBundlePathText(char* path)
{
	if (!GetExecutablePath(path))
		return false;
	CutAtLastSlash(path);
	// "/tool" was cut to an empty text; its folder is the root.
	if (!path[0])
		strcpy(path, "/");
	Int length = Int(strlen(path));
	if (EndsWith(path, length, BUNDLE_EXECUTABLE_FOLDER))
	{
		// Only length shrinks here; path keeps its full text in case the bundle test fails.
		length -= Int(sizeof(BUNDLE_EXECUTABLE_FOLDER) - 1);
		// "X.app" needs a name before the suffix, right after a slash.
		const char* slash = static_cast<const char*>(memrchr(path, '/', size_t(length)));
		const Int nameLength = slash ? length - (slash - path) - 1 : -1;
		// "/Apps/X.app" gives 11 - 5 - 1 = 5, which passes; a bare ".app" gives 4 and fails.
		if (nameLength > Int(sizeof(BUNDLE_SUFFIX) - 1) && EndsWith(path, length, BUNDLE_SUFFIX))
			path[length] = 0;
	}
	return true;
}

void CutAtLastSlash(char* path)
{
	char* slash = strrchr(path, '/');
	if (slash)
		*slash = 0;
}

Bool AppendPathName(char* path, Int capacity, const char* name)
{
	const size_t length = strlen(path);
	const size_t nameLength = strlen(name);
	// "/a" and "bc" need 2 + 1 + 2 + 1 = 6 bytes; on false path is unchanged.
	if (length + 1 + nameLength + 1 > size_t(capacity))
		return false;
	path[length] = '/';
	memcpy(path + length + 1, name, nameLength + 1);
	return true;
}

} // namespace tarvo
