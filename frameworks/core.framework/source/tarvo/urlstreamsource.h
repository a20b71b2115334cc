// An input that is either an open stream or a Url opened on first use.
#pragma once

#include "tarvo/errorbase.h"
#include "tarvo/iostreams.h"
#include "tarvo/urlref.h"

namespace tarvo
{

struct UrlStreamSource
{
	using ErrorRef = CountedReference<ErrorInterface, &ReleaseObjectInterfaceRef<ErrorInterface>>;

	// Where to read from; may be empty.
	Url _url;
	// Opened from the Url on first use and kept.
	mutable InputStreamRef _stream;
	// Reported instead of a stream.
	ErrorRef _error;
	// How the Url is opened.
	OPENSTREAMFLAGS _flags = OPENSTREAMFLAGS::NONE;

	// The stored error; else the open stream, opening the Url first when
	// there is none. The stream stays owned by the source (not a new
	// reference). A failed open is not stored: the next call tries again.
	Result<InputStreamInterface*> GetInputStream() const;
};

} // namespace tarvo
