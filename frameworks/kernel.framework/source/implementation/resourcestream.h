// Reading a file of the application's resource folder as an input stream with
// the two operations the loaders use: the bytes available and a read.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// An error, or a number of bytes.
struct ByteCount
{
	ErrorMarker _error;
	Int _count;
};

struct InputStream;

struct InputStreamOperations
{
	ByteCount (*BytesAvailable)(InputStream* stream);
	// Reads up to count bytes; fewer only at the end of the stream.
	ByteCount (*ReadEOS)(InputStream* stream, void* buffer, Int count);
	void (*Close)(InputStream* stream);
};

struct InputStream
{
	const InputStreamOperations* _operations;
};

// Writes the resource folder's path (NUL-terminated) into size bytes; an error when there is none.
using ResourceFolderFunction = ErrorMarker (*)(char* path, Int size);

// The function that names the resource folder; returns the one it replaces.
// By default the "resource" folder of the application bundle.
ResourceFolderFunction SetResourceFolderFunction(ResourceFolderFunction function);

// Opens the named file of the resource folder (close-on-exec). The path tried
// is written to path (size bytes); when the open itself fails, its text goes
// to reason, which stays null when no path could be made.
ErrorMarker OpenResourceStream(const char* name, InputStream*& stream, char* path, Int size, const char*& reason);

} // namespace tarvo
