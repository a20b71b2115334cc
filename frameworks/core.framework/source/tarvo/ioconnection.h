// The connection interface "tarvo.IoConnectionInterface#1" as the core calls
// it: what a Url names on disk, and the slots the Url front ends forward to.
#pragma once

#include "tarvo/inputstream.h"

namespace tarvo
{

class UrlObject;

enum class IODETECT : UInt32
{
	// No handler, no connection, or the connection cannot tell.
	UNKNOWN = 0,
	NONEXISTENT = 1,
	OTHER = 2,
	FILE = 3,
	// The link itself: links are not followed.
	LINK = 4,
	DIRECTORY = 5,
};

// The implementations take the component's address first.
struct IoConnectionMethods
{
	static constexpr Int INIT = 0;
	static constexpr Int GET_URL = 1;
	static constexpr Int OPEN_INPUT_STREAM = 3;
	static constexpr Int IO_DETECT = 7;
	static constexpr Int IO_CREATE_DIRECTORY = 15;

	using InitMethod = ErrorMarker (*)(void* self, const UrlObject* url);
	using GetUrlMethod = UrlObject* const& (*)(void* self);
	// A new reference.
	using OpenInputStreamMethod = Result<InputStreamInterface*> (*)(void* self, OPENSTREAMFLAGS flags);
	using IoDetectMethod = IODETECT (*)(void* self);
	using IoCreateDirectoryMethod = ErrorMarker (*)(void* self, Bool createParents);
};

} // namespace tarvo
