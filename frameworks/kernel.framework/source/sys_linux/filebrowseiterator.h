// The browser of a file-system folder: its entries in the byte order of
// their names (readdir order depends on the file system), each with the
// flags of its lstat: 0x1 folder, 0x20 symbolic link, 0x108 a name that
// begins with a dot. "." and ".." are left out. The reading and sorting of
// the names is shared with the folder iterator of the "file" connections.
#pragma once

#include "implementation/errors/kernelerror.h"
#include "implementation/objectmodel/moduleurl.h"

namespace tarvo
{

struct BROWSEFLAGS
{
	static constexpr UInt32 FOLDER = 0x1;
	static constexpr UInt32 HIDDEN_NAME = 0x8;
	static constexpr UInt32 LINK = 0x20;
	static constexpr UInt32 EXCLUDED = 0x80;
	static constexpr UInt32 HIDDEN = 0x100;
};

namespace internal
{
// Folders with more entries are refused (1,000,000); tests lower it.
extern Int folderEntryLimit;
} // namespace internal

// The names of a folder's entries, "." and ".." left out, sorted by their bytes.
class FolderNames
{
public:
	enum class RESULT
	{
		OK,
		// errno in the code.
		CANNOT_OPEN,
		// readdir failed; errno in the code.
		READ_FAILED,
		// More than internal::folderEntryLimit entries.
		TOO_MANY,
		OUT_OF_MEMORY,
	};

	FolderNames() = default;
	~FolderNames() { Clear(); }
	FolderNames(const FolderNames&) = delete;
	FolderNames& operator=(const FolderNames&) = delete;

	// Replaces the names by those of the folder; on failure none are left.
	RESULT Read(const char* folder, int* code);
	void Clear();

	Int GetCount() const { return _count; }
	const char* operator[](Int index) const { return _names[index]; }

private:
	char** _names = nullptr;
	Int _count = 0;
};

class FileBrowseIterator
{
public:
	FileBrowseIterator() = default;
	FileBrowseIterator(const FileBrowseIterator&) = delete;
	FileBrowseIterator& operator=(const FileBrowseIterator&) = delete;

	// Reads the folder of a file Url; false with an I/O error when it is not
	// a file Url or cannot be read as a folder.
	Bool Open(const ModuleUrl& folder, KernelError* error);

	Bool HasEntry() const { return _position < _names.GetCount(); }
	// The next entry; false with an I/O error when its Url does not fit.
	Bool GetNext(KernelError* error);
	const ModuleUrl& GetCurrentPath() const { return _current; }
	UInt32 IoGetFlags() const { return _flags; }

private:
	ModuleUrl _folder;
	ModuleUrl _current;
	UInt32 _flags = 0;
	FolderNames _names;
	Int _position = 0;
};

} // namespace tarvo
