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

// glibc's fstat asks fstatat with an empty path, which the kernel first
// copies in from the caller; the plain call gives the same record.
int StatDescriptor(int descriptor, struct stat* status)
{
	return int(syscall(SYS_fstat, descriptor, status));
}

// Asked only at the end of the file, which most streams never meet: the
// status costs more than any other call of an open but the open itself.
Int BlockSize(IoFileReader& reader)
{
	if (reader._blockSize == 0)
	{
		struct stat status;
		const Bool known = StatDescriptor(reader._descriptor, &status) == 0;
		reader._blockSize = known && status.st_blksize > 0 && status.st_blksize < STDIO_BLOCK_LIMIT ? Int(status.st_blksize) : STDIO_BLOCK_LIMIT;
	}
	return reader._blockSize;
}

} // namespace

void StartFileReader(IoFileReader& reader, int descriptor, Bool buffered)
{
	reader = IoFileReader{};
	reader._descriptor = descriptor;
	if (!buffered)
		reader._blockSize = 1;
	// The measure is not a repositioning: reads go to the offset, so the
	// descriptor may stay at the end. Pipes, terminals and the system's
	// generated files cannot be measured and are read where they stand.
	const off_t end = lseek(descriptor, 0, SEEK_END);
	if (end >= 0)
	{
		reader._sizeAtOpen = Int(end);
		reader._offset = 0;
	}
}

IoFileReadResult ReadFileReader(IoFileReader& reader, void* destination, Int count)
{
	char* to = static_cast<char*>(destination);
	Int done = 0;
	while (done < count)
	{
		const Int wanted = count - done;
		// Less than a block comes through stdio's buffer, which keeps the end.
		if (reader._atEnd && wanted < BlockSize(reader))
			break;
		const ssize_t read = internal::readDescriptor(reader._descriptor, to + done, size_t(wanted), reader._sizeAtOpen >= 0 ? off_t(reader._offset) : -1);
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
		if (read < wanted && reader._sizeAtOpen >= 0 && reader._offset >= reader._sizeAtOpen)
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
	off_t at = 0;
	if (reader._sizeAtOpen >= 0 && (whence == SEEK_SET || whence == SEEK_CUR))
	{
		// Where lseek would fail, with its errno.
		if (__builtin_add_overflow(whence == SEEK_CUR ? off_t(reader._offset) : 0, offset, &at))
		{
			errno = EOVERFLOW;
			return -1;
		}
		if (at < 0)
		{
			errno = EINVAL;
			return -1;
		}
	}
	else if ((at = internal::seekDescriptor(reader._descriptor, offset, whence)) < 0)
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
