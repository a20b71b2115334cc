// The browser of a file-system folder: its entries in the byte order of
// their names (readdir order depends on the file system), each with the
// flags of its lstat: 0x1 folder, 0x20 symbolic link, 0x108 a name that
// begins with a dot. "." and ".." are left out.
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

class FileBrowseIterator
{
public:
	FileBrowseIterator() = default;
	~FileBrowseIterator();
	FileBrowseIterator(const FileBrowseIterator&) = delete;
	FileBrowseIterator& operator=(const FileBrowseIterator&) = delete;

	// Reads the folder of a file Url; false with an I/O error when it is not
	// a file Url or cannot be read as a folder.
	Bool Open(const ModuleUrl& folder, KernelError* error);

	Bool HasEntry() const { return _position < _count; }
	// The next entry; false with an I/O error when its Url does not fit.
	Bool GetNext(KernelError* error);
	const ModuleUrl& GetCurrentPath() const { return _current; }
	UInt32 IoGetFlags() const { return _flags; }

private:
	Bool Load(KernelError* error);

	ModuleUrl _folder;
	ModuleUrl _current;
	UInt32 _flags = 0;
	char** _names = nullptr;
	Int _count = 0;
	Int _position = 0;
};

} // namespace tarvo
