// The input-stream operations the core calls on a stream object through
// "tarvo.InputStreamInterface#1", and ReadExactly on top of them.
#pragma once

#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

class InputStreamInterface
{
public:
	// The interface's own methods in block order.
	enum METHOD : Int
	{
		BYTES_AVAILABLE = 0,
		READ_EOS = 1,
		SKIP = 2,
	};

	// Reads up to count bytes; fewer only at the end of the stream, or as a
	// pipe delivers them. The component's address comes first.
	using ReadEOSMethod = Result<Int> (*)(void* component, void* buffer, Int count);

	// {error, bytes read}; the null-return error when the object has no such method.
	Result<Int> ReadEOS(void* buffer, Int count);

	// Reads until count bytes are in the buffer or the stream ends; a short
	// stream gives the IoError "The requested number of bytes could not be
	// read (read of count)."; null when all were read.
	ErrorMarker ReadExactly(void* buffer, Int count);
};

} // namespace tarvo
