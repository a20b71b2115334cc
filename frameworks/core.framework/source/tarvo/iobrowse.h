// The browse interface "tarvo.IoBrowseInterface#1": an iterator a connection
// makes for a folder-like Url, stepping through the entries below it.
#pragma once

#include "tarvo/ioconnection.h"

namespace tarvo
{

enum class IOBROWSEFLAGS : UInt32
{
	NONE = 0,
	IS_DIRECTORY = 1,
	// The owner may not write the entry.
	IS_READONLY = 4,
	IS_HIDDEN = 8,
	IS_LINK = 0x20,
	// The name begins with '.'; always set together with IS_HIDDEN.
	IS_DOT_NAME = 0x100,
};

template <>
inline constexpr Bool IS_IO_FLAG_SET<IOBROWSEFLAGS> = true;

// The implementations take the component's address first. Use: Init, then
// while HasEntry read the entry and call GetNext.
struct IoBrowseMethods
{
	static constexpr Int INIT = 0;
	static constexpr Int GET_BASE_PATH = 1;
	static constexpr Int RESET = 2;
	static constexpr Int GET_NEXT = 3;
	static constexpr Int HAS_ENTRY = 4;
	static constexpr Int GET_CURRENT_PATH = 5;
	static constexpr Int IO_GET_FLAGS = 6;
	static constexpr Int IO_GET_ATTRIBUTES = 7;
	static constexpr Int IO_GET_TIME = 8;
	static constexpr Int GET_SIZE = 9;
	static constexpr Int GET_EXTRA_DATA = 10;
	static constexpr Int COUNT = 11;

	using InitMethod = ErrorMarker (*)(void* self, IoConnectionObject* folder, GETBROWSEITERATORFLAGS flags);
	// Not a new reference.
	using GetBasePathMethod = UrlObject* const& (*)(void* self);
	using ResetMethod = ErrorMarker (*)(void* self);
	using GetNextMethod = ErrorMarker (*)(void* self);
	using HasEntryMethod = Bool (*)(void* self);
	// A new reference; null for the empty Url.
	using GetCurrentPathMethod = UrlObject* (*)(void* self);
	using IoGetFlagsMethod = IOBROWSEFLAGS (*)(void* self);
	using IoGetAttributesMethod = Result<IOATTRIBUTES> (*)(void* self);
	using IoGetTimeMethod = Result<UniversalDateTime> (*)(void* self, IOTIMEMODE mode);
	// -1 when unknown.
	using GetSizeMethod = Int (*)(void* self);
	// A new reference; null for the empty String.
	using GetExtraDataMethod = String* (*)(void* self);
};

using IoBrowseRef = CountedReference<IoBrowseObject, &ReleaseObjectInterfaceRef<IoBrowseObject>>;

} // namespace tarvo
