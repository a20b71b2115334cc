// The open-file state of a file connection, shared by the streams opened on
// it: the file (read-only on its descriptor, else through stdio), its own
// buffer and the logical position. One thread uses a state at a time.
#pragma once

#include <cstdio>

#include "implementation/io/iofilereader.h"
#include "tarvo/apibase.h"
#include "tarvo/inputstream.h"

namespace tarvo
{

class UrlObject;

enum class FILEMODE : Int32
{
	READ = 1,
	WRITE = 2,
	READ_WRITE = 3,
};

struct IoFileState
{
	// The own buffer of reading and writing streams; reading files shorter
	// than this get their length plus 2 bytes.
	static constexpr Int BUFFER_SIZE = 16384;
	// In/out streams use a stdio buffer of this size instead.
	static constexpr Int STDIO_BUFFER_SIZE = 32768;
	// A reading stream's first refill asks for a page (or what the request
	// needs), each later one for twice as much up to the buffer: a long file
	// opened for a few bytes is not copied 16 KiB deep.
	static constexpr Int FIRST_READ_AHEAD = 4096;

	enum ACCESS : Int32
	{
		NONE = 0,
		READING = 1,
		WRITING = 2,
	};

	Int _position = 0;
	// -1: not measured yet.
	Int _length = -1;
	char* _buffer = nullptr;
	Int _bufferSize = 0;
	// File offset of the buffer's first byte; the three marks are -1 while
	// the buffer is out of use.
	Int _bufferStart = 0;
	// Reading: the next unread byte; writing: the first byte not yet handed
	// to the file.
	Int _bufferIndex = 0;
	// Reading: the number of valid bytes; writing: the end of the pending bytes.
	Int _bufferEnd = 0;
	// Reading: the most bytes the next refill asks for, unless the request needs more.
	Int _readAhead = FIRST_READ_AHEAD;
	// The stdio buffer of an in/out stream, freed after the file.
	char* _stdioBuffer = nullptr;
	// Writing modes; null otherwise.
	FILE* _file = nullptr;
	// Reading; its descriptor is -1 otherwise.
	IoFileReader _reader;
	FILEMODE _mode = FILEMODE::READ;
	// Named in every error; held.
	UrlObject* _fileUrl = nullptr;
	Bool _useBuffer = true;
	OPENSTREAMFLAGS _openFlags = OPENSTREAMFLAGS::NONE;
	ACCESS _lastAccess = NONE;
};

// Opens the file of the Url: close-on-exec, a lock taken without waiting
// (shared for reading, exclusive for writing unless shared access is asked
// for), created with 0644 and truncated by writing modes unless they keep
// the contents, and buffered as the mode and the Url's options say. A state
// whose file is open is refused; a failed open leaves the state closed.
ErrorMarker OpenFileState(IoFileState& state, const UrlObject* url, FILEMODE mode, OPENSTREAMFLAGS flags);

// Up to count bytes; fewer only at the end of the file.
Result<Int> ReadFileState(IoFileState& state, void* destination, Int count);
ErrorMarker WriteFileState(IoFileState& state, const void* source, Int count);
// Hands the bytes kept in the own buffer to the file.
ErrorMarker FlushFileState(IoFileState& state);
ErrorMarker SkipFileState(IoFileState& state, Int distance);
// Reading within the bytes read ahead needs no file access.
ErrorMarker SeekFileState(IoFileState& state, Int position);
// Reading measures the length once per open unless the lock is shared with writers.
Result<Int> GetFileStateLength(IoFileState& state);
Result<Int> GetFileStateBytesAvailable(IoFileState& state);
// Later reads and writes go to the file directly; pending bytes are written
// first and bytes read ahead are dropped.
ErrorMarker DisableFileStateBuffering(IoFileState& state);
// A second close does nothing.
ErrorMarker CloseFileState(IoFileState& state);
// Closes the file and drops the Url: what the connection's end does.
void ReleaseFileState(IoFileState& state);

} // namespace tarvo
