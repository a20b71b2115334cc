// The file streams' work on the open-file state, on POSIX open and flock and
// on stdio with 64-bit offsets.
#include "implementation/io/iofilestate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "implementation/io/iofilehandler_impl.h"
#include "implementation/kernelmodule.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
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

ErrorMarker ReadFailed(const SourceLocation* location, const IoFileState& state, int failure, Int read, Int asked)
{
	char counts[64];
	snprintf(counts, sizeof(counts), " (%" PRId64 " != %" PRId64 ")", read, asked);
	return StateError(location, state, failure, "fread failed in ", counts);
}

void TakeBufferOutOfUse(IoFileState& state)
{
	state._bufferStart = state._bufferIndex = state._bufferEnd = NOT_IN_USE;
}

// Moves the stdio position to the logical one when they differ.
ErrorMarker AlignFilePosition(IoFileState& state)
{
	const off_t at = ftello(state._file);
	if (at == off_t(state._position))
		return nullptr;
	if (at < 0 || fseeko(state._file, off_t(state._position), SEEK_SET) != 0)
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

// The bytes the caller may take from the buffer; 0 sends it to the file.
Result<Int> BufferStep(IoFileState& state, Int count)
{
	if (!state._buffer)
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
	const off_t at = ftello(state._file);
	if (at < 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	const off_t distance = off_t(state._position + available) - at;
	if (distance != 0 && fseeko(state._file, distance, SEEK_CUR) != 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	state._bufferStart = state._position;
	state._bufferIndex = 0;
	state._bufferEnd = available;
	const Int asked = state._bufferSize - available;
	const Int read = Int(fread(state._buffer + available, 1, size_t(asked), state._file));
	if (read != asked && !feof(state._file))
	{
		const int failure = errno;
		TakeBufferOutOfUse(state);
		return {ReadFailed(TARVO_SOURCE_LOCATION, state, failure, read, asked), 0};
	}
	state._bufferEnd += read;
	return {nullptr, count < state._bufferEnd ? count : state._bufferEnd};
}

ErrorMarker LockShared(IoFileState& state, int descriptor)
{
	if (flock(descriptor, LOCK_SH | LOCK_NB) == 0)
		return nullptr;
	const int failure = errno;
	// A file system without locks: the file is read unlocked.
	if (failure == EOPNOTSUPP)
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

// The read-ahead buffer: the file's length plus 2 bytes for small files.
ErrorMarker AllocateReadBuffer(IoFileState& state)
{
	Int size = IoFileState::BUFFER_SIZE;
	const Result<Int> length = GetFileStateLength(state);
	if (!length._error && length._value < size)
		size = length._value + 2;
	state._buffer = static_cast<char*>(systemMethodTable.Alloc(size, TARVO_SOURCE_LOCATION));
	if (!state._buffer)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	state._bufferSize = size;
	return nullptr;
}

ErrorMarker StartAtEnd(IoFileState& state)
{
	if (fseeko(state._file, 0, SEEK_END) != 0)
		return StateError(TARVO_SOURCE_LOCATION, state, errno);
	const off_t end = ftello(state._file);
	if (end < 0)
		return StateError(TARVO_SOURCE_LOCATION, state, errno);
	state._position = Int(end);
	TakeBufferOutOfUse(state);
	return nullptr;
}

} // namespace

ErrorMarker OpenFileForReading(IoFileState& state, const UrlObject* url, OPENSTREAMFLAGS flags)
{
	// A second open would lose the open file's descriptor and buffer.
	if (state._file)
		return IllegalStateError(TARVO_SOURCE_LOCATION, nullptr);
	state._openFlags = flags;
	state._position = 0;
	state._length = -1;
	state._bufferStart = state._bufferIndex = state._bufferEnd = 0;
	state._bufferSize = 0;
	state._buffer = nullptr;
	if (HasFlag(flags, OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE))
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("OPENSTREAMFLAGS::WRITE_DONT_TRUNCATE not valid for read mode."));
	StoreUrl(&state._fileUrl, const_cast<UrlObject*>(url));
	const Result<char*> path = SystemPathText(url);
	if (path._error)
		return path._error;
	const int descriptor = open(path._value, O_RDONLY | O_CLOEXEC, 0644);
	const int openFailure = errno;
	FreePlatformText(path._value);
	if (descriptor < 0)
		return CouldNotOpen(TARVO_SOURCE_LOCATION, state, openFailure);
	if (ErrorMarker error = LockShared(state, descriptor))
	{
		close(descriptor);
		return error;
	}
	state._file = fdopen(descriptor, "rb");
	if (!state._file)
	{
		const int failure = errno;
		close(descriptor);
		return CouldNotOpen(TARVO_SOURCE_LOCATION, state, failure);
	}
	if (ErrorMarker error = AllocateReadBuffer(state))
		return error;
	return HasFlag(flags, OPENSTREAMFLAGS::START_AT_END) ? StartAtEnd(state) : nullptr;
}

Result<Int> ReadFileState(IoFileState& state, void* destination, Int count)
{
	if (!state._file || count < 0)
	{
		TARVO_STOP("Stop");
		return {IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr), 0};
	}
	if (count == 0)
		return {nullptr, 0};
	if (state._useBuffer)
	{
		const Result<Int> step = BufferStep(state, count);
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
	// Read-ahead and seeks leave the stdio position elsewhere.
	if (ErrorMarker error = AlignFilePosition(state))
		return {error, 0};
	if (state._length >= 0)
	{
		const Int left = state._length - state._position;
		count = left > 0 ? (count < left ? count : left) : 0;
	}
	const Int read = Int(fread(destination, 1, size_t(count), state._file));
	if (read != count && !feof(state._file))
		return {ReadFailed(TARVO_SOURCE_LOCATION, state, errno, read, count), 0};
	state._position += read;
	return {nullptr, read};
}

ErrorMarker SeekFileState(IoFileState& state, Int position)
{
	if (!state._file)
		return IllegalStateError(TARVO_SOURCE_LOCATION, nullptr);
	if (position == state._position)
		return nullptr;
	state._position = position;
	PlaceBuffer(state);
	return nullptr;
}

ErrorMarker SkipFileState(IoFileState& state, Int distance)
{
	if (!state._file)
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
	state._position = position;
	PlaceBuffer(state);
	return nullptr;
}

Result<Int> GetFileStateLength(IoFileState& state)
{
	if (!state._file)
		return {StateError(TARVO_SOURCE_LOCATION, state, 0, "GetLength call invalid (", ")."), 0};
	if (state._length >= 0 && !HasFlag(state._openFlags, OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS))
		return {nullptr, state._length};
	if (fseeko(state._file, 0, SEEK_END) != 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	const off_t end = ftello(state._file);
	if (end < 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	state._length = Int(end);
	if (fseeko(state._file, off_t(state._position), SEEK_SET) != 0)
		return {StateError(TARVO_SOURCE_LOCATION, state, errno), 0};
	return {nullptr, state._length};
}

Result<Int> GetFileStateBytesAvailable(IoFileState& state)
{
	const Result<Int> length = GetFileStateLength(state);
	if (length._error)
		return length;
	return {nullptr, length._value - state._position};
}

ErrorMarker CloseFileState(IoFileState& state)
{
	if (!state._file)
		return nullptr;
	if (state._buffer)
		systemMethodTable.Free(state._buffer);
	state._buffer = nullptr;
	state._bufferSize = 0;
	const Bool closed = fclose(state._file) == 0;
	state._file = nullptr;
	return closed ? nullptr : StateError(TARVO_SOURCE_LOCATION, state, 0, "Couldn't close file ");
}

void ReleaseFileState(IoFileState& state)
{
	CloseFileState(state);
	StoreUrl(&state._fileUrl, nullptr);
}

} // namespace tarvo
