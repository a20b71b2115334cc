// The system calls of the file streams and file-system operations that tests
// answer themselves: each pointer starts at the real call, a test replaces it
// to inject a failure (an unsupported lock, a short read or write) and puts
// the original back.
#pragma once

#include <sys/file.h>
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
// Read-only files go to their descriptor.
using ReadDescriptorFunction = ssize_t(int descriptor, void* buffer, size_t count);
using SeekDescriptorFunction = off_t(int descriptor, off_t offset, int whence);
using CloseDescriptorFunction = int(int descriptor);

inline constinit LockFileFunction* lockFile = &flock;
inline constinit ReadFileFunction* readFile = &fread;
inline constinit WriteFileFunction* writeFile = &fwrite;
inline constinit SeekFileFunction* seekFile = &fseeko;
inline constinit CloseFileFunction* closeFile = &fclose;
inline constinit ReadDescriptorFunction* readDescriptor = &read;
inline constinit SeekDescriptorFunction* seekDescriptor = &lseek;
inline constinit CloseDescriptorFunction* closeDescriptor = &close;

} // namespace tarvo::internal
