// The system calls of the file streams and file-system operations that tests
// answer themselves: each pointer starts at the real call, a test replaces it
// to inject a failure (an unsupported lock, a short read or write) and puts
// the original back.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace tarvo::internal
{

using LockFileFunction = int(int descriptor, int operation);
using ReadFileFunction = size_t(void* buffer, size_t size, size_t count, FILE* file);
using WriteFileFunction = size_t(const void* buffer, size_t size, size_t count, FILE* file);
using SeekFileFunction = int(FILE* file, off_t offset, int whence);
using CloseFileFunction = int(FILE* file);
// Read-only files go to their descriptor, at the given offset or, when it
// is negative, at the descriptor's own.
using ReadDescriptorFunction = ssize_t(int descriptor, void* buffer, size_t count, off_t offset);
using SeekDescriptorFunction = off_t(int descriptor, off_t offset, int whence);
using CloseDescriptorFunction = int(int descriptor);

// The plain system calls. In a process with threads glibc wraps each of these
// cancellation points in two atomic exchanges, and no thread of the system is
// ever cancelled.
inline int OpenSystemCall(const char* path, int flags, mode_t mode)
{
	return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

inline ssize_t ReadSystemCall(int descriptor, void* buffer, size_t count, off_t offset)
{
	return offset < 0 ? syscall(SYS_read, descriptor, buffer, count) : syscall(SYS_pread64, descriptor, buffer, count, offset);
}

inline int CloseSystemCall(int descriptor)
{
	return int(syscall(SYS_close, descriptor));
}

inline constinit LockFileFunction* lockFile = &flock;
inline constinit ReadFileFunction* readFile = &fread;
inline constinit WriteFileFunction* writeFile = &fwrite;
inline constinit SeekFileFunction* seekFile = &fseeko;
inline constinit CloseFileFunction* closeFile = &fclose;
inline constinit ReadDescriptorFunction* readDescriptor = &ReadSystemCall;
inline constinit SeekDescriptorFunction* seekDescriptor = &lseek;
inline constinit CloseDescriptorFunction* closeDescriptor = &CloseSystemCall;

} // namespace tarvo::internal
