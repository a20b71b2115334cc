// The I/O handler interface "tarvo.IoHandlerInterface#1": its slots in order
// and their method types. Handlers are found with FindIoHandler
// (tarvo/registrylookup.h).
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class String;
class UrlObject;

// The implementations take the component's address first.
struct IoHandlerMethods
{
	static constexpr Int SET_SYSTEM_PATH = 0;
	static constexpr Int GET_SYSTEM_PATH = 1;
	static constexpr Int APPEND_NAME = 2;
	static constexpr Int APPEND_RELATIVE_URL = 3;
	static constexpr Int REMOVE_URL = 4;
	static constexpr Int OPEN_CONNECTION = 5;

	using SetSystemPathMethod = ErrorMarker (*)(void* self, UrlObject* url, const String* path);
	// A new reference.
	using GetSystemPathMethod = Result<String*> (*)(void* self, const UrlObject* url);
	using AppendNameMethod = ErrorMarker (*)(void* self, UrlObject* url, const String* name);
	using AppendRelativeUrlMethod = ErrorMarker (*)(void* self, UrlObject* url, const UrlObject* relative);
	using RemoveUrlMethod = ErrorMarker (*)(void* self, UrlObject* url);
	// A new connection (one reference) initialised with the Url.
	using OpenConnectionMethod = Result<void*> (*)(void* self, const UrlObject* url);
};

} // namespace tarvo
