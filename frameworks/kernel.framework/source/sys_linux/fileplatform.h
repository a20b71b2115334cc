// The file-system calls whose answers tests must choose (a rename that
// crosses file systems, the immutable inode flag), each behind a replaceable
// function pointer.
#pragma once

namespace tarvo
{

namespace internal
{
// renameat2 in the current folder; 0, or -1 with errno.
using RenameFunction = int(const char* from, const char* to, unsigned int flags);
extern RenameFunction* renameEntry;

// The inode flags of FS_IOC_GETFLAGS and FS_IOC_SETFLAGS; 0, or -1 with errno.
using GetInodeFlagsFunction = int(const char* path, int* flags);
using SetInodeFlagsFunction = int(const char* path, int flags);
extern GetInodeFlagsFunction* getInodeFlags;
extern SetInodeFlagsFunction* setInodeFlags;
} // namespace internal

// Whether the entry carries the immutable flag; a file system without inode
// flags, or an entry that cannot be opened to ask, counts as not immutable.
bool IsImmutable(const char* path);

} // namespace tarvo
