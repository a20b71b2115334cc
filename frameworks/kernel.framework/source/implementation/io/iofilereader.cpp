#include "implementation/io/iofilereader.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "implementation/io/iofileseam.h"

namespace tarvo
{

namespace
{

// stdio's buffer: the file's block size, at most this.
constexpr Int STDIO_BLOCK_LIMIT = 8192;
// Below this stdio reads whole requests, not whole blocks.
constexpr Int STDIO_SMALLEST_ALIGNED_BLOCK = 128;

// glibc's fstat asks fstatat with an empty path, which the kernel first
// copies in from the caller; the plain call gives the same record.
int StatDescriptor(int descriptor, struct stat* status)
{
	return int(syscall(SYS_fstat, descriptor, status));
}

// The largest multiple of block up to count (both positive); file systems
// give blocks of a power of two, which need no division.
Int WholeBlocks(Int count, Int block)
{
	return (block & (block - 1)) == 0 ? count & ~(block - 1) : count - count % block;
}

} // namespace

void StartFileReader(IoFileReader& reader, int descriptor, Bool buffered)
{
	reader = IoFileReader{};
	reader._descriptor = descriptor;
	// Read only when the system filled it.
	struct stat status;
	const Bool known = StatDescriptor(descriptor, &status) == 0;
	if (known && S_ISREG(status.st_mode))
	{
		reader._sizeAtOpen = Int(status.st_size);
		reader._offset = 0;
	}
	if (buffered)
		reader._blockSize = known && status.st_blksize > 0 && status.st_blksize < STDIO_BLOCK_LIMIT ? Int(status.st_blksize) : STDIO_BLOCK_LIMIT;
}

IoFileReadResult ReadFileReader(IoFileReader& reader, void* destination, Int count)
{
	char* to = static_cast<char*>(destination);
	const Int block = reader._blockSize;
	Int done = 0;
	while (done < count)
	{
		const Int wanted = count - done;
		// Less than a block comes through stdio's buffer, which keeps the end;
		// more goes straight to the file in whole blocks.
		const Bool small = block > 1 && wanted < block;
		if (small && reader._atEnd)
			break;
		const Int asked = small || block < STDIO_SMALLEST_ALIGNED_BLOCK ? wanted : WholeBlocks(wanted, block);
		const ssize_t read = internal::readDescriptor(reader._descriptor, to + done, size_t(asked));
		if (read < 0)
			return {done, errno};
		if (read == 0)
		{
			reader._atEnd = true;
			break;
		}
		done += Int(read);
		if (reader._offset >= 0)
			reader._offset += Int(read);
		// The next read would only hear the end again.
		if (read < asked && reader._sizeAtOpen >= 0 && reader._offset >= reader._sizeAtOpen)
		{
			reader._atEnd = true;
			break;
		}
	}
	return {done, 0};
}

off_t TellFileReader(const IoFileReader& reader)
{
	return reader._offset >= 0 ? off_t(reader._offset) : internal::seekDescriptor(reader._descriptor, 0, SEEK_CUR);
}

int SeekFileReader(IoFileReader& reader, off_t offset, int whence)
{
	const off_t at = internal::seekDescriptor(reader._descriptor, offset, whence);
	if (at < 0)
		return -1;
	reader._offset = Int(at);
	reader._atEnd = false;
	return 0;
}

Bool CloseFileReader(IoFileReader& reader)
{
	const Bool closed = internal::closeDescriptor(reader._descriptor) == 0;
	reader._descriptor = -1;
	return closed;
}

} // namespace tarvo
