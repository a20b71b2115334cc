// The connection interface "tarvo.IoConnectionInterface#1": a short-lived
// object bound to one Url that opens streams and browse iterators and runs
// the file-system operations; its slots in order, their method types and the
// flag sets that travel through them.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/iostreams.h"
#include "tarvo/universaldatetime.h"
#include "tarvo/urlref.h"

namespace tarvo
{

class IoBrowseObject;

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

enum class GETBROWSEITERATORFLAGS : UInt32
{
	NONE = 0,
	// A folder that cannot be opened yields no entries instead of an error.
	NO_ERROR_ON_MISSING_DIRECTORY = 1,
	// Each entry's Url goes through IoNormalize with SCHEME_BASED.
	NORMALIZE_ENTRIES = 2,
};

enum class NORMALIZEFLAGS : UInt32
{
	NONE = 0,
	// The full normalisation the scheme's connection defines; what callers pass.
	SCHEME_BASED = 2,
	// Lower-cases the path.
	CASE = 8,
	RESOLVE_DOT_SEGMENTS = 0x10,
	UNICODE_COMPOSITION = 0x20,
};

// The same bits in what IoGetAttributes gives and in IoSetAttributes' flags
// and mask; the owner, group and others bits mirror the POSIX permissions.
enum class IOATTRIBUTES : UInt32
{
	NONE = 0,
	READONLY = 1,
	LOCKED = 0x10,
	OWNER_READ = 0x100,
	OWNER_WRITE = 0x200,
	OWNER_EXECUTE = 0x400,
	GROUP_READ = 0x800,
	GROUP_WRITE = 0x1000,
	GROUP_EXECUTE = 0x2000,
	OTHERS_READ = 0x4000,
	OTHERS_WRITE = 0x8000,
	OTHERS_EXECUTE = 0x10000,
};

enum class IOTIMEMODE : UInt32
{
	CREATED = 0,
	MODIFIED = 1,
	ACCESSED = 2,
};

enum class IOSHOWINOSFLAGS : UInt32
{
	NONE = 0,
	SHOW_IN_FILE_BROWSER = 1,
	// Wins over SHOW_IN_FILE_BROWSER.
	OPEN_IN_APPLICATION = 2,
};

// The flag sets that combine with | and are tested with HasFlag.
template <typename FLAGS>
inline constexpr Bool IS_IO_FLAG_SET = false;
template <>
inline constexpr Bool IS_IO_FLAG_SET<GETBROWSEITERATORFLAGS> = true;
template <>
inline constexpr Bool IS_IO_FLAG_SET<NORMALIZEFLAGS> = true;
template <>
inline constexpr Bool IS_IO_FLAG_SET<IOATTRIBUTES> = true;
template <>
inline constexpr Bool IS_IO_FLAG_SET<IOSHOWINOSFLAGS> = true;

template <typename FLAGS>
	requires IS_IO_FLAG_SET<FLAGS>
constexpr FLAGS operator|(FLAGS a, FLAGS b)
{
	return FLAGS(UInt32(a) | UInt32(b));
}

template <typename FLAGS>
	requires IS_IO_FLAG_SET<FLAGS>
constexpr Bool HasFlag(FLAGS flags, FLAGS flag)
{
	return (UInt32(flags) & UInt32(flag)) != 0;
}

// What IoNormalize gives: the Url (one reference) and whether a symbolic link
// was resolved on the way.
struct NormalizedUrl
{
	UrlObject* _url;
	Bool _linkResolved;
};

// Receives the Urls of the folders IoCreateDirectory made.
using CreatedFolderList = BaseArray<Url>;

// The implementations take the component's address first. Objects and Urls
// handed out are new references unless noted.
struct IoConnectionMethods
{
	static constexpr Int INIT = 0;
	static constexpr Int GET_URL = 1;
	static constexpr Int GET_BROWSE_ITERATOR = 2;
	static constexpr Int OPEN_INPUT_STREAM = 3;
	static constexpr Int OPEN_OUTPUT_STREAM = 4;
	static constexpr Int OPEN_IN_OUTPUT_STREAM = 5;
	static constexpr Int GET_CONTENT_LENGTH = 6;
	static constexpr Int IO_DETECT = 7;
	static constexpr Int NORMALIZE = 8;
	static constexpr Int IO_NORMALIZE = 9;
	static constexpr Int IO_GET_ATTRIBUTES = 10;
	static constexpr Int IO_SET_ATTRIBUTES = 11;
	static constexpr Int IO_GET_TIME = 12;
	static constexpr Int IO_SET_TIME = 13;
	static constexpr Int IO_DELETE = 14;
	static constexpr Int IO_CREATE_DIRECTORY = 15;
	static constexpr Int IO_COPY_FILE = 16;
	static constexpr Int IO_MOVE = 17;
	static constexpr Int IO_RENAME = 18;
	static constexpr Int IO_GET_FREE_VOLUME_SPACE = 19;
	static constexpr Int IO_SHOW_IN_OS = 20;
	static constexpr Int COUNT = 21;

	using InitMethod = ErrorMarker (*)(void* self, const UrlObject* url);
	// Not a new reference.
	using GetUrlMethod = UrlObject* const& (*)(void* self);
	using GetBrowseIteratorMethod = Result<IoBrowseObject*> (*)(void* self, GETBROWSEITERATORFLAGS flags);
	using OpenInputStreamMethod = Result<InputStreamInterface*> (*)(void* self, OPENSTREAMFLAGS flags);
	using OpenOutputStreamMethod = Result<OutputStreamInterface*> (*)(void* self, OPENSTREAMFLAGS flags);
	using OpenInOutputStreamMethod = Result<InOutputStreamInterface*> (*)(void* self, OPENSTREAMFLAGS flags);
	using GetContentLengthMethod = Result<Int> (*)(void* self);
	using IoDetectMethod = IODETECT (*)(void* self);
	using NormalizeMethod = Result<UrlObject*> (*)(void* self, NORMALIZEFLAGS flags);
	using IoNormalizeMethod = Result<NormalizedUrl> (*)(void* self, NORMALIZEFLAGS flags);
	using IoGetAttributesMethod = Result<IOATTRIBUTES> (*)(void* self);
	// Only the bits set in the mask change.
	using IoSetAttributesMethod = ErrorMarker (*)(void* self, IOATTRIBUTES flags, IOATTRIBUTES mask);
	using IoGetTimeMethod = Result<UniversalDateTime> (*)(void* self, IOTIMEMODE mode);
	using IoSetTimeMethod = ErrorMarker (*)(void* self, IOTIMEMODE mode, const UniversalDateTime& time);
	// force also removes write protection.
	using IoDeleteMethod = ErrorMarker (*)(void* self, Bool force);
	// created may be null.
	using IoCreateDirectoryMethod = ErrorMarker (*)(void* self, Bool createParents, CreatedFolderList* created);
	using IoCopyFileMethod = ErrorMarker (*)(void* self, const UrlObject* destination, Bool overwrite, Bool removeReadOnly);
	using IoMoveMethod = ErrorMarker (*)(void* self, const UrlObject* destination);
	using IoRenameMethod = ErrorMarker (*)(void* self, const UrlObject* newUrl);
	using IoGetFreeVolumeSpaceMethod = ErrorMarker (*)(void* self, Int& freeBytes, Int& totalBytes);
	using IoShowInOSMethod = ErrorMarker (*)(void* self, IOSHOWINOSFLAGS flags);
};

class IoConnectionObject;

using IoConnectionRef = CountedReference<IoConnectionObject, &ReleaseObjectInterfaceRef<IoConnectionObject>>;

} // namespace tarvo
