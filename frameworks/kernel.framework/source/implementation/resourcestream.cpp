// The resource file stream: a descriptor on a file of the bundle's "resource"
// folder, read with read(2); the object comes from the system method table.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "implementation/kernelmodule.h"
#include "implementation/resourcestream.h"
#include "implementation/xstring_impl.h"
#include "sys_linux/bundlelocation.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

// Opens a resource by asking the installed folder function for a path, appending the name and
// wrapping the descriptor in a FileStream. Callers see only the InputStream base and its
// operations table; the operations cast back to FileStream to reach the descriptor. Close ends
// both the descriptor and the object, so the stream must not be used afterwards.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// One read never asks for more than this.
constexpr Int MAX_CHUNK = 2147483647;

struct FileStream
{
	// Has to stay the first member, because the operations cast the InputStream pointer straight
	// to FileStream.
	InputStream _base;
	int _descriptor;
};

ErrorMarker IoError(const char* what)
{
	return xstring::CreateMessageError(ioErrorClass, TARVO_SOURCE_LOCATION, what);
}

ByteCount BytesAvailable(InputStream* stream)
{
	const int fd = reinterpret_cast<FileStream*>(stream)->_descriptor;
	struct stat status;
	const off_t at = lseek(fd, 0, SEEK_CUR);
	if (at < 0 || fstat(fd, &status) != 0)
		return {IoError(strerror(errno)), 0};
	// At position 30 of a 100-byte file this gives 70; at or past the end it gives 0, not a
	// negative count.
	const Int left = status.st_size > at ? Int(status.st_size - at) : 0;
	return {nullptr, left < MAX_CHUNK ? left : MAX_CHUNK};
}

ByteCount ReadEOS(InputStream* stream, void* buffer, Int count)
{
	const int fd = reinterpret_cast<FileStream*>(stream)->_descriptor;
	Int done = 0;
	// read may deliver less than asked before the end, so the loop goes on until count is reached
	// or read returns 0.
	while (done < count)
	{
		const ssize_t got = read(fd, static_cast<char*>(buffer) + done, size_t(count - done));
		if (got < 0 && errno == EINTR)
			continue;
		// Bytes that arrived before the failure are still counted next to the error.
		if (got < 0)
			return {IoError(strerror(errno)), done};
		if (got == 0)
			break;
		done += Int(got);
	}
	return {nullptr, done};
}

void Close(InputStream* stream)
{
	close(reinterpret_cast<FileStream*>(stream)->_descriptor);
	systemMethodTable.Free(stream);
}

constexpr InputStreamOperations FILE_STREAM_OPERATIONS{&BytesAvailable, &ReadEOS, &Close};

ErrorMarker BundleResourceFolder(char* path, Int size)
{
	char bundle[PATH_CAPACITY];
	// size includes the terminating NUL, so a path of 10 characters needs a size of at least 11.
	if (!GetBundlePathText(bundle) || !AppendPathName(bundle, PATH_CAPACITY, "resource") || Int(strlen(bundle)) >= size)
		return IoError("resource folder not found");
	strcpy(path, bundle);
	return nullptr;
}

ResourceFolderFunction resourceFolderFunction = &BundleResourceFolder;

} // namespace

ResourceFolderFunction SetResourceFolderFunction(ResourceFolderFunction function)
{
	const ResourceFolderFunction previous = resourceFolderFunction;
	resourceFolderFunction = function;
	return previous;
}

ErrorMarker OpenResourceStream(const char* name, InputStream*& stream, char* path, Int size, const char*& reason)
{
	stream = nullptr;
	if (size > 0)
		path[0] = 0;
	reason = nullptr;
	if (ErrorMarker error = resourceFolderFunction(path, size))
		return error;
	if (!AppendPathName(path, size, name))
		return IoError("path too long");
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
	{
		reason = strerror(errno);
		return IoError(reason);
	}
	reason = "out of memory";
	auto* file = static_cast<FileStream*>(systemMethodTable.Alloc(Int(sizeof(FileStream)), TARVO_SOURCE_LOCATION));
	if (!file)
	{
		// No stream owns the descriptor yet, so it would leak without this close.
		close(fd);
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	file->_base._operations = &FILE_STREAM_OPERATIONS;
	file->_descriptor = fd;
	stream = &file->_base;
	return nullptr;
}

} // namespace tarvo
