// Folder listings for the chooser: the direct entries of a folder, read once
// and handed out sorted by the bytes of their names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace setup
{

struct FolderEntry
{
	std::u16string _name;
	// A real folder; a symbolic link to one is not.
	bool _isFolder = false;
};

// At most this many entries of a folder are read; the rest is ignored.
inline constexpr size_t FOLDER_ENTRY_LIMIT = 10000;
// Longest entry name in UTF-16 units, as the file system gives them.
inline constexpr size_t ENTRY_NAME_LIMIT = 255;

// The entries of the folder at path (UTF-8); names that are not valid UTF-8
// or longer than ENTRY_NAME_LIMIT units are left out. None when the folder
// cannot be opened for listing.
std::optional<std::vector<FolderEntry>> ListFolder(const char* path);

} // namespace setup
