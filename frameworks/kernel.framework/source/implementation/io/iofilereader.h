// A file opened for reading only, on its plain descriptor: the read, seek and
// position rules of a stdio file without stdio's own buffer and calls. The
// end met by a read stays met until a successful seek for every request
// stdio would serve through its buffer (less than one block), and a short
// read that reaches the size seen at the open counts as the end without
// asking the file again.
#pragma once

#include <sys/types.h>

#include "tarvo/apibase.h"

namespace tarvo
{

struct IoFileReader
{
	// -1: closed.
	int _descriptor = -1;
	// Where the next read happens; -1 while the system has to be asked.
	Int _offset = -1;
	// The size measured at the open; -1: the file could not be measured.
	// A measured file is read at _offset and its descriptor's own offset is
	// never used; any other at the descriptor's offset.
	Int _sizeAtOpen = -1;
	// The block stdio would buffer in; 1 for an unbuffered file, 0 until
	// the end of the file needs it.
	Int _blockSize = 0;
	Bool _atEnd = false;
};

// A count and the errno of the read that failed, 0 when none did.
struct IoFileReadResult
{
	Int _count;
	int _failure;
};

// Takes over the open descriptor and measures the file as stdio's seek to
// its end would; a measured file starts with a known offset of 0.
void StartFileReader(IoFileReader& reader, int descriptor, Bool buffered);
// Up to count bytes, fewer at the end or after a failure.
IoFileReadResult ReadFileReader(IoFileReader& reader, void* destination, Int count);
// As ftello and fseeko: -1 with errno on failure.
off_t TellFileReader(const IoFileReader& reader);
int SeekFileReader(IoFileReader& reader, off_t offset, int whence);
// Whether the close succeeded; the reader is closed either way.
Bool CloseFileReader(IoFileReader& reader);

} // namespace tarvo
