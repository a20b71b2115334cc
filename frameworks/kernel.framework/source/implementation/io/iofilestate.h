// The open-file state of a file connection, shared by the streams opened on
// it: the stdio file, its own read-ahead buffer and the logical position.
// Reading only; one thread uses a state at a time.
#pragma once

#include <cstdio>

#include "tarvo/apibase.h"
#include "tarvo/inputstream.h"

namespace tarvo
{

class UrlObject;

struct IoFileState
{
	// The read-ahead buffer of files at least this long.
	static constexpr Int BUFFER_SIZE = 16384;

	Int _position = 0;
	// -1: not measured yet.
	Int _length = -1;
	char* _buffer = nullptr;
	Int _bufferSize = 0;
	// File offset of the buffer's first byte; the three marks are -1 while
	// the buffer is out of use.
	Int _bufferStart = 0;
	// The next unread byte.
	Int _bufferIndex = 0;
	// The number of valid bytes.
	Int _bufferEnd = 0;
	// Null: closed.
	FILE* _file = nullptr;
	// Named in every error; held.
	UrlObject* _fileUrl = nullptr;
	Bool _useBuffer = true;
	OPENSTREAMFLAGS _openFlags = OPENSTREAMFLAGS::NONE;
};

// Opens the file of the Url for reading: close-on-exec, a shared lock taken
// without waiting, and the read-ahead buffer (the file's length plus 2 bytes
// for smaller files). A failure before the stdio file exists leaves it closed;
// a state whose file is open is refused.
ErrorMarker OpenFileForReading(IoFileState& state, const UrlObject* url, OPENSTREAMFLAGS flags);

// Up to count bytes; fewer only at the end of the file.
Result<Int> ReadFileState(IoFileState& state, void* destination, Int count);
ErrorMarker SkipFileState(IoFileState& state, Int distance);
// Within the bytes read ahead no file access.
ErrorMarker SeekFileState(IoFileState& state, Int position);
// The length is measured once per open unless the lock is shared with writers.
Result<Int> GetFileStateLength(IoFileState& state);
Result<Int> GetFileStateBytesAvailable(IoFileState& state);
// A second close does nothing.
ErrorMarker CloseFileState(IoFileState& state);
// Closes the file and drops the Url: what the connection's end does.
void ReleaseFileState(IoFileState& state);

} // namespace tarvo
