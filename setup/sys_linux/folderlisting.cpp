/*
 * Lists a folder through one open descriptor: the names are collected and sorted as bytes, then
 * converted and checked one by one for being folders.
 */
#include "sys_linux/folderlisting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "sys_linux/utf16text.h"

namespace setup
{

std::optional<std::vector<FolderEntry>> ListFolder(const char* path)
{
	const int descriptor = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (descriptor < 0)
		return std::nullopt;
	DIR* folder = fdopendir(descriptor);
	if (!folder)
	{
		// Only a successful fdopendir takes over the descriptor, so here it is closed by hand.
		close(descriptor);
		return std::nullopt;
	}
	std::vector<std::string> names;
	while (names.size() < FOLDER_ENTRY_LIMIT)
	{
		const dirent* entry = readdir(folder);
		if (!entry)
			break;
		if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
			names.emplace_back(entry->d_name);
	}
	// Byte order, whatever order the file system delivers.
	std::sort(names.begin(), names.end());
	std::vector<FolderEntry> entries;
	for (const std::string& name : names)
	{
		std::optional<std::u16string> text = Utf16FromUtf8(name);
		if (!text || text->size() > ENTRY_NAME_LIMIT)
			continue;
		struct stat status;
		// The name is looked up relative to the descriptor, which closedir closes, so this must
		// come first. An entry whose status cannot be read counts as no folder.
		const bool isFolder = fstatat(descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
		entries.push_back({std::move(*text), isFolder});
	}
	closedir(folder);
	return entries;
}

} // namespace setup
