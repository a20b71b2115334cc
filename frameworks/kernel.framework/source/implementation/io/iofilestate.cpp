// The file streams' work on the open-file state, on POSIX open and flock,
// the read-only descriptor file and stdio with 64-bit offsets.
#include "implementation/io/iofilestate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/iofileseam.h"
#include "implementation/kernelmodule.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/datadictionary.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/mac_strings.h"
#include "tarvo/mac_url.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/stringoutput.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int NOT_IN_USE = -1;

// An I/O error for the state's Url, its message made of the pieces around
// the Url (no message without pieces), with errno as cause when it is not 0.
ErrorMarker StateError(const SourceLocation* location, const IoFileState& state, int failure, const char* before = nullptr,
	const char* after = "")
{
	String* message = before ? UrlMessage(before, state._fileUrl, after) : nullptr;
	const ErrorMarker error = failure ? IoErrnoError(location, state._fileUrl, failure, message) : IoError(location, state._fileUrl, message);
	if (message)
		ReleaseStringRef(message);
	return error;
}

ErrorMarker CouldNotOpen(const SourceLocation* location, const IoFileState& state, int failure)
{
	String* message = GetStringLiteral("Couldn't open file.");
	return IoErrnoError(location, state._fileUrl, failure, message);
}

// A short transfer: the message's counts follow the Url.
ErrorMarker ShortTransfer(const SourceLocation* location, const IoFileState& state, int failure, const char* before, const char* format,
	Int done, Int asked)
{
	char counts[64];
	snprintf(counts, sizeof(counts), format, done, asked);
	return StateError(location, state, failure, before, counts);
}

ErrorMarker ReadFailed(const SourceLocation* location, const IoFileState& state, int failure, Int read, Int asked)
{
	return ShortTransfer(location, state, failure, "fread failed in ", " (%" PRId64 " != %" PRId64 ")", read, asked);
}

void TakeBufferOutOfUse(IoFileState& state)
{
	state._bufferStart = state._bufferIndex = state._bufferEnd = NOT_IN_USE;
}

Bool IsOpen(const IoFileState& state)
{
	return state._file || state._reader._descriptor >= 0;
}

// ftello and fseeko of the open file, whichever kind it is.
off_t FilePosition(const IoFileState& state)
{
	return state._file ? ftello(state._file) : TellFileReader(state._reader);
}

int SeekFile(IoFileState& state, off_t offset, int whence)
{
	return state._file ? internal::seekFile(state._file, offset, whence) : SeekFileReader(state._reader, offset, whence);
}

// fread of the open file; the errno only when it fell short before the end.
IoFileReadResult ReadFile(IoFileState& state, void* destination, Int count)
{
	if (!state._file)
	{
		const IoFileReadResult read = ReadFileReader(state._reader, destination, count);
		return {read._count, read._count == count || state._reader._atEnd ? 0 : read._failure};
	}
	const Int read = Int(internal::readFile(destination, 1, size_t(count), state._file));
	return {read, read == count || feof(state._file) ? 0 : errno};
}

// Moves the file position to the logical one when they differ.
ErrorMarker AlignFilePosition(IoFileState& state)
{
	const off_t at = FilePosition(state);
	if (at == off_t(state._position))
		return nullptr;
	if (at < 0 || SeekFile(state, off_t(state._position), SEEK_SET) != 0)
		return StateError(TARVO_SOURCE_LOCATION, state, errno);
	return nullptr;
}

// Read mode: where the buffer holds the position, the index follows it;
// elsewhere the buffer goes out of use.
void PlaceBuffer(IoFileState& state)
{
	if (state._bufferStart < 0 || state._position < state._bufferStart || state._position > state._bufferStart + state._bufferEnd)
		TakeBufferOutOfUse(state);
	else
		state._bufferIndex = state._position - state._bufferStart;
}

// Read mode: the bytes the caller may take from the buffer; 0 sends it to the file.
Result<Int> ReadBufferStep(IoFileState& state, Int count)
{
	if (!state._buffer || state._mode != FILEMODE::READ)
		return {nullptr, 0};
	if (count > state._bufferSize)
	{
		TakeBufferOutOfUse(state);
		return {AlignFilePosition(state), 0};
	}
	const Bool holdsPosition = state._bufferStart >= 0 && state._bufferStart + state._bufferIndex <= state._position &&
							   state._position < state._bufferStart + state._bufferEnd;
	const Int available = holdsPosition ? state._bufferEnd - state._bufferIndex : 0;
	if (available >= count)
		return {nullptr, count};
	if (available > 0)
		memmove(state._buffer, state._buffer + state._bufferIndex, size_t(available));
	const off_t at = FilePosition(state);
	if (at < 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	const off_t distance = off_t(state._position + available) - at;
	if (distance != 0 && SeekFile(state, distance, SEEK_CUR) != 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	state._bufferStart = state._position;
	state._bufferIndex = 0;
	state._bufferEnd = available;
	const Int room = state._bufferSize - available;
	const Int needed = count - available;
	const Int asked = std::min(room, std::max(state._readAhead, needed));
	state._readAhead = std::min(2 * state._readAhead, state._bufferSize);
	const IoFileReadResult read = ReadFile(state, state._buffer + available, asked);
	if (read._failure)
	{
		TakeBufferOutOfUse(state);
		return {ReadFailed(TARVO_SOURCE_LOCATION, state, read._failure, read._count, asked), 0};
	}
	state._bufferEnd += read._count;
	return {nullptr, count < state._bufferEnd ? count : state._bufferEnd};
}

// Writing modes: hands the pending bytes of the own buffer to stdio and takes
// the buffer out of use, also when that fails.
ErrorMarker WritePending(IoFileState& state)
{
	if (!state._file || !state._buffer)
		return nullptr;
	const Int pending = state._bufferIndex >= 0 ? state._bufferEnd - state._bufferIndex : 0;
	const Int written = pending > 0 ? Int(internal::writeFile(state._buffer + state._bufferIndex, 1, size_t(pending), state._file)) : 0;
	const int failure = errno;
	TakeBufferOutOfUse(state);
	return written == pending ? nullptr : StateError(TARVO_SOURCE_LOCATION, state, failure, "Couldn't write to ");
}

// Writing modes: the bytes the caller may put into the buffer; 0 sends it to
// the file after the pending bytes.
Result<Int> WriteBufferStep(IoFileState& state, Int count)
{
	if (!state._buffer)
		return {nullptr, 0};
	if (state._bufferStart < 0)
		state._bufferStart = state._bufferIndex = state._bufferEnd = 0;
	if (count > state._bufferSize)
		return {WritePending(state), 0};
	if (state._bufferSize - state._bufferEnd >= count)
		return {nullptr, count};
	if (ErrorMarker error = WritePending(state))
		return {error, 0};
	state._bufferStart = state._bufferIndex = state._bufferEnd = 0;
	return {nullptr, count};
}

// Pending bytes first, then the file to the position; a seek also
// ends stdio's reading or writing, so either may follow.
ErrorMarker MoveFilePosition(IoFileState& state, Int position, const char* failureText)
{
	if (ErrorMarker error = WritePending(state))
		return error;
	if (SeekFile(state, off_t(position), SEEK_SET) != 0)
		return StateError(TARVO_SOURCE_LOCATION, state, errno, failureText);
	state._position = position;
	state._lastAccess = IoFileState::NONE;
	return nullptr;
}

ErrorMarker Lock(IoFileState& state, int descriptor, int operation)
{
	if (internal::lockFile(descriptor, operation | LOCK_NB) == 0)
		return nullptr;
	const int failure = errno;
	// A file system without locks: the file is used unlocked.
	if (failure == EOPNOTSUPP || failure == ENOLCK)
	{
		if (String* line = UrlMessage("lock on file ", state._fileUrl, " not supported by filesystem"))
		{
			DebugOutputString(OUTPUT_DIAGNOSTIC, line, __LINE__, __FILE__);
			ReleaseStringRef(line);
		}
		return nullptr;
	}
	return CouldNotOpen(TARVO_SOURCE_LOCATION, state, failure);
}

ErrorMarker OutOfMemory(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY);
}

// Reading and writing keep their own buffer (reading files shorter than it
// get their length plus 2 bytes); in/out streams a large stdio buffer; the
// Url's "unbuffered" option switches both off.
ErrorMarker SetUpBuffers(IoFileState& state, Bool unbuffered)
{
	if (unbuffered)
	{
		if (state._file)
			setbuf(state._file, nullptr);
		return nullptr;
	}
	if (state._mode == FILEMODE::READ_WRITE)
	{
		state._stdioBuffer = static_cast<char*>(systemMethodTable.Alloc(IoFileState::STDIO_BUFFER_SIZE, TARVO_SOURCE_LOCATION));
		if (!state._stdioBuffer)
			return OutOfMemory(TARVO_SOURCE_LOCATION);
		setvbuf(state._file, state._stdioBuffer, _IOFBF, size_t(IoFileState::STDIO_BUFFER_SIZE));
		return nullptr;
	}
	Int size = IoFileState::BUFFER_SIZE;
	// The reader measured the file at the open as a seek to its end would;
	// one that could not be measured keeps its length unknown.
	if (state._mode == FILEMODE::READ && state._reader._sizeAtOpen >= 0)
	{
		state._length = state._reader._sizeAtOpen;
		if (state._length < size)
			size = state._length + 2;
	}
	state._buffer = static_cast<char*>(systemMethodTable.Alloc(size, TARVO_SOURCE_LOCATION));
	if (!state._buffer)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	state._bufferSize = size;
	// A buffer sized to a short file takes it whole.
	state._readAhead = size < IoFileState::BUFFER_SIZE ? size : IoFileState::FIRST_READ_AHEAD;
	return nullptr;
}

ErrorMarker StartAtEnd(IoFileState& state)
{
	if (SeekFile(state, 0, SEEK_END) != 0)
		return StateError(TARVO_SOURCE_LOCATION, state, errno);
	const off_t end = FilePosition(state);
	if (end < 0)
		return StateError(TARVO_SOURCE_LOCATION, state, errno);
	state._position = Int(end);
	TakeBufferOutOfUse(state);
	return nullptr;
}

// Frees the buffers and closes the file without reporting; whether the close
// succeeded.
Bool DropFile(IoFileState& state)
{
	if (state._buffer)
		systemMethodTable.Free(state._buffer);
	state._buffer = nullptr;
	state._bufferSize = 0;
	const Bool closed = state._file ? internal::closeFile(state._file) == 0 : CloseFileReader(state._reader);
	state._file = nullptr;
	// stdio uses its buffer up to the close.
	if (state._stdioBuffer)
		systemMethodTable.Free(state._stdioBuffer);
	state._stdioBuffer = nullptr;
	return closed;
}

struct OpenRequest
{
	int _flags;
	const char* _stdioMode;
	int _lock;
	Bool _truncate;
};

} // namespace

ErrorMarker OpenFileState(IoFileState& state, const UrlObject* url, FILEMODE mode, OPENSTREAMFLAGS flags)
{
	// A second open would lose the open file's descriptor and buffer.
	if (IsOpen(state))
		return IllegalStateError(TARVO_SOURCE_LOCATION, GetStringLiteral("A stream is already open on this connection."));
	state._openFlags = flags;
	state._position = 0;
	state._length = -1;
	state._lastAccess = IoFileState::NONE;
	state._useBuffer = true;
	state._bufferStart = state._bufferIndex = state._bufferEnd = 0;
	state._bufferSize = 0;
	state._buffer = nullptr;
	const Bool keepContents = HasFlag(flags, OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE);
	const Bool shared = HasFlag(flags, OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS);
	if (mode == FILEMODE::READ && keepContents)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE not valid for read mode."));
	if (mode != FILEMODE::READ && shared && !keepContents)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION,
			GetStringLiteral("missing OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE for write mode with OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS."));
	const int writeLock = shared ? LOCK_SH : LOCK_EX;
	OpenRequest request{};
	switch (mode)
	{
	case FILEMODE::READ:
		request = {O_RDONLY, "rb", LOCK_SH, false};
		break;
	case FILEMODE::WRITE:
		request = {O_CREAT | O_WRONLY, "wb", writeLock, !keepContents};
		break;
	case FILEMODE::READ_WRITE:
		request = {O_CREAT | O_RDWR, "r+b", writeLock, !keepContents};
		break;
	default:
		TARVO_STOP("Stop");
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("Invalid open file mode."));
	}
	StoreUrl(&state._fileUrl, const_cast<UrlObject*>(url));
	state._mode = mode;
	char inlinePath[INLINE_PATH_TEXT_SIZE];
	const Result<char*> path = FileSystemPathText(url, inlinePath, INLINE_PATH_TEXT_SIZE);
	if (path._error)
		return path._error;
	const int descriptor = internal::OpenSystemCall(path._value, request._flags | O_CLOEXEC, 0644);
	const int openFailure = errno;
	if (path._value != inlinePath)
		FreePlatformText(path._value);
	if (descriptor < 0)
		return CouldNotOpen(TARVO_SOURCE_LOCATION, state, openFailure);
	if (ErrorMarker error = Lock(state, descriptor, request._lock))
	{
		close(descriptor);
		return error;
	}
	// Only under the lock: a writer refused by it leaves the file alone.
	if (request._truncate && ftruncate(descriptor, 0) != 0)
	{
		const int failure = errno;
		close(descriptor);
		return CouldNotOpen(TARVO_SOURCE_LOCATION, state, failure);
	}
	// Most Urls have no options at all.
	const Bool unbuffered = url && url->_data && DataDictionary::GetWithDefault(url->_data, urlUnbufferedFileKey, false);
	if (mode == FILEMODE::READ)
		StartFileReader(state._reader, descriptor, !unbuffered);
	else if (!(state._file = fdopen(descriptor, request._stdioMode)))
	{
		const int failure = errno;
		close(descriptor);
		return CouldNotOpen(TARVO_SOURCE_LOCATION, state, failure);
	}
	ErrorMarker error = SetUpBuffers(state, unbuffered);
	if (!error && HasFlag(flags, OPENSTREAMFLAGS::START_AT_END))
		error = StartAtEnd(state);
	if (error)
		DropFile(state);
	return error;
}

Result<Int> ReadFileState(IoFileState& state, void* destination, Int count)
{
	if (!IsOpen(state) || count < 0 || state._mode == FILEMODE::WRITE)
	{
		TARVO_STOP("Stop");
		return {IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr), 0};
	}
	if (count == 0)
		return {nullptr, 0};
	// stdio reads after writes only behind a seek.
	if (state._lastAccess == IoFileState::WRITING && SeekFile(state, off_t(state._position), SEEK_SET) != 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	state._lastAccess = IoFileState::READING;
	if (state._useBuffer)
	{
		const Result<Int> step = ReadBufferStep(state, count);
		if (step._error)
			return step;
		if (step._value > 0)
		{
			memcpy(destination, state._buffer + state._bufferIndex, size_t(step._value));
			state._bufferIndex += step._value;
			state._position += step._value;
			return step;
		}
	}
	// Read-ahead and seeks leave the file position elsewhere.
	if (ErrorMarker error = AlignFilePosition(state))
		return {error, 0};
	if (state._mode == FILEMODE::READ && state._length >= 0)
	{
		const Int left = state._length - state._position;
		count = left > 0 ? (count < left ? count : left) : 0;
	}
	const IoFileReadResult read = ReadFile(state, destination, count);
	if (read._failure)
		return {ReadFailed(TARVO_SOURCE_LOCATION, state, read._failure, read._count, count), 0};
	state._position += read._count;
	return {nullptr, read._count};
}

ErrorMarker WriteFileState(IoFileState& state, const void* source, Int count)
{
	if (!IsOpen(state) || count < 0 || state._mode == FILEMODE::READ)
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
	if (count == 0)
		return nullptr;
	// stdio writes after reads only behind a seek; it also puts the file at
	// the position after the first open or a move of the buffer.
	if (state._lastAccess != IoFileState::WRITING)
	{
		if (internal::seekFile(state._file, off_t(state._position), SEEK_SET) != 0)
			return StateError(TARVO_SOURCE_LOCATION, state, errno);
		state._lastAccess = IoFileState::WRITING;
	}
	Int written = 0;
	Result<Int> step{nullptr, 0};
	if (state._useBuffer)
		step = WriteBufferStep(state, count);
	if (step._error)
		return step._error;
	if (step._value > 0)
	{
		memcpy(state._buffer + state._bufferEnd, source, size_t(count));
		state._bufferEnd += count;
		written = count;
	}
	else
		written = Int(internal::writeFile(source, 1, size_t(count), state._file));
	const int failure = errno;
	state._position += written;
	if (written != count)
		return ShortTransfer(TARVO_SOURCE_LOCATION, state, failure, "Could not write requested number of bytes ", " %" PRId64 " != %" PRId64,
			written, count);
	return nullptr;
}

ErrorMarker FlushFileState(IoFileState& state)
{
	return WritePending(state);
}

ErrorMarker SeekFileState(IoFileState& state, Int position)
{
	if (!IsOpen(state))
		return IllegalStateError(TARVO_SOURCE_LOCATION, nullptr);
	if (position == state._position)
		return nullptr;
	if (state._mode == FILEMODE::READ && state._buffer)
	{
		state._position = position;
		PlaceBuffer(state);
		return nullptr;
	}
	return MoveFilePosition(state, position, "Seek error in ");
}

ErrorMarker SkipFileState(IoFileState& state, Int distance)
{
	if (!IsOpen(state))
		return IllegalStateError(TARVO_SOURCE_LOCATION, nullptr);
	if (distance == 0)
		return nullptr;
	const Int position = state._position + distance;
	if (position < 0)
	{
		TARVO_STOP("Stop");
		String* message = UrlMessage("Skip failed in ", state._fileUrl, "");
		const ErrorMarker error = IllegalArgumentError(TARVO_SOURCE_LOCATION, message);
		if (message)
			ReleaseStringRef(message);
		return error;
	}
	if (state._mode == FILEMODE::READ && state._buffer)
	{
		state._position = position;
		PlaceBuffer(state);
		return nullptr;
	}
	return MoveFilePosition(state, position, "Skip failed in ");
}

Result<Int> GetFileStateLength(IoFileState& state)
{
	if (!IsOpen(state))
		return {StateError(TARVO_SOURCE_LOCATION, state, 0, "GetLength call invalid (", ")."), 0};
	if (state._mode == FILEMODE::READ && state._length >= 0 && !HasFlag(state._openFlags, OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS))
		return {nullptr, state._length};
	if (ErrorMarker error = WritePending(state))
		return {error, 0};
	if (SeekFile(state, 0, SEEK_END) != 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	const off_t end = FilePosition(state);
	if (end < 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	state._length = Int(end);
	if (SeekFile(state, off_t(state._position), SEEK_SET) != 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	state._lastAccess = IoFileState::NONE;
	return {nullptr, state._length};
}

Result<Int> GetFileStateBytesAvailable(IoFileState& state)
{
	const Result<Int> length = GetFileStateLength(state);
	if (length._error)
		return length;
	return {nullptr, length._value - state._position};
}

ErrorMarker DisableFileStateBuffering(IoFileState& state)
{
	state._useBuffer = false;
	if (!IsOpen(state))
		return nullptr;
	if (state._mode == FILEMODE::READ)
	{
		// Direct reads start at the position, not behind the read-ahead.
		TakeBufferOutOfUse(state);
		return nullptr;
	}
	return WritePending(state);
}

ErrorMarker CloseFileState(IoFileState& state)
{
	if (!IsOpen(state))
		return nullptr;
	const ErrorMarker flushed = WritePending(state);
	const Bool closed = DropFile(state);
	if (!closed && !flushed)
		return StateError(TARVO_SOURCE_LOCATION, state, 0, "Couldn't close file ");
	return flushed;
}

void ReleaseFileState(IoFileState& state)
{
	static_cast<void>(CloseFileState(state));
	StoreUrl(&state._fileUrl, nullptr);
}

} // namespace tarvo
