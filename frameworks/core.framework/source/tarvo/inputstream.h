// The stream operations the core calls on a stream object through
// "tarvo.BaseStreamInterface#1" and "tarvo.InputStreamInterface#1", and
// ReadExactly on top of them.
#pragma once

#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

// How a stream is opened; the values combine.
enum class OPENSTREAMFLAGS : UInt32
{
	NONE = 0,
	// Writing keeps an existing file's contents; invalid for reading.
	WRITE_DONT_TRUNCATE = 1,
	// The file lock is shared; a writing open also needs WRITE_DONT_TRUNCATE.
	ALLOW_SHARED_READ_WRITE_ACCESS = 2,
	START_AT_END = 4,
};

constexpr Bool HasFlag(OPENSTREAMFLAGS flags, OPENSTREAMFLAGS flag)
{
	return (UInt32(flags) & UInt32(flag)) != 0;
}

constexpr OPENSTREAMFLAGS operator|(OPENSTREAMFLAGS a, OPENSTREAMFLAGS b)
{
	return OPENSTREAMFLAGS(UInt32(a) | UInt32(b));
}

// Each front end gives the null-return error (or false) when the object's
// class lacks the method. The implementations take the component's address first.
class BaseStreamInterface
{
public:
	enum METHOD : Int
	{
		GET_STREAM_LENGTH = 0,
		GET_POSITION = 1,
		CLOSE = 2,
		SEEK_SUPPORTED = 3,
		SEEK = 4,
		DISABLE_BUFFERING = 5,
	};

	using GetStreamLengthMethod = Result<Int> (*)(void* component);
	using GetPositionMethod = Result<Int> (*)(void* component);
	using CloseMethod = ErrorMarker (*)(void* component);
	using SeekSupportedMethod = Bool (*)(void* component);
	using SeekMethod = ErrorMarker (*)(void* component, Int position);
	using DisableBufferingMethod = void (*)(void* component);

	Result<Int> GetStreamLength();
	Result<Int> GetPosition();
	[[nodiscard]] ErrorMarker Close();
	Bool SeekSupported();
	[[nodiscard]] ErrorMarker Seek(Int position);
	void DisableBuffering();
};

class InputStreamInterface : public BaseStreamInterface
{
public:
	// The interface's own methods in block order.
	enum METHOD : Int
	{
		BYTES_AVAILABLE = 0,
		READ_EOS = 1,
		SKIP = 2,
	};

	using BytesAvailableMethod = Result<Int> (*)(void* component);
	// Reads up to count bytes; fewer only at the end of the stream, or as a
	// pipe delivers them.
	using ReadEOSMethod = Result<Int> (*)(void* component, void* buffer, Int count);
	using SkipMethod = ErrorMarker (*)(void* component, Int distance);

	Result<Int> BytesAvailable();
	// {error, bytes read}.
	Result<Int> ReadEOS(void* buffer, Int count);
	[[nodiscard]] ErrorMarker Skip(Int distance);

	// Reads until count bytes are in the buffer or the stream ends; a short
	// stream gives the IoError "The requested number of bytes could not be
	// read (read of count)."; null when all were read.
	[[nodiscard]] ErrorMarker ReadExactly(void* buffer, Int count);
	// ReadExactly's loop without its error: the bytes read, fewer than count
	// only when a read delivered none.
	Result<Int> ReadUntilFull(void* buffer, Int count);
};

// The IoError of a short read: "The requested number of bytes could not be
// read (read of count).", with an empty Url, handed to the thread.
[[nodiscard]] ErrorMarker CreateShortReadError(Int read, Int count);

} // namespace tarvo
