/*
 * Wraps the rename and inode-flag system calls in small functions and calls the flag reader
 * through its pointer. The flag functions open the entry, make one ioctl and close it again.
 */
#include "sys_linux/fileplatform.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo
{

namespace
{

int RenameAt(const char* from, const char* to, unsigned int flags)
{
	return renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// Non-blocking: a FIFO or a device must not hold the caller up.
int OpenForFlags(const char* path)
{
	return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int GetFlags(const char* path, int* flags)
{
	const int descriptor = OpenForFlags(path);
	if (descriptor < 0)
		return -1;
	const int result = ioctl(descriptor, FS_IOC_GETFLAGS, flags);
	// close may change errno, so the ioctl's value is saved and put back for the caller.
	const int failure = errno;
	close(descriptor);
	errno = failure;
	return result;
}

int SetFlags(const char* path, int flags)
{
	const int descriptor = OpenForFlags(path);
	if (descriptor < 0)
		return -1;
	const int result = ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
	const int failure = errno;
	close(descriptor);
	errno = failure;
	return result;
}

} // namespace

namespace internal
{
// constinit sets these pointers before dynamic initialization, so start-up code can already call
// through them.
constinit RenameFunction* renameEntry = &RenameAt;
constinit GetInodeFlagsFunction* getInodeFlags = &GetFlags;
constinit SetInodeFlagsFunction* setInodeFlags = &SetFlags;
} // namespace internal

bool IsImmutable(const char* path)
{
	int flags = 0;
	// The flags count only when the call succeeded.
	return internal::getInodeFlags(path, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
}

} // namespace tarvo
