// The source of a whole-file operation: an input stream that is already
// open, or a Url opened on first use with its open flags.
#pragma once

#include "tarvo/iostreams.h"
#include "tarvo/urlref.h"

namespace tarvo
{

struct UrlStreamSource
{
	Url _url;
	// Set by the caller, or opened from the Url on first use and kept.
	mutable InputStreamRef _stream;
	// When set, every GetInputStream answers it.
	ErrorMarker _error = nullptr;
	OPENSTREAMFLAGS _flags = OPENSTREAMFLAGS::NONE;

	// The stored error; else the stream (not a new reference: the record
	// keeps it); else the error of opening the Url. Neither stream nor Url:
	// an illegal-state error.
	Result<InputStreamInterface*> GetInputStream() const;
};

} // namespace tarvo
