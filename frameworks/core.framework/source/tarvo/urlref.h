// A counted reference to a Url record; null stands for the empty Url.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/baseref.h"
#include "tarvo/inputstream.h"

namespace tarvo
{

enum class IODETECT : UInt32;
enum class GETBROWSEITERATORFLAGS : UInt32;
enum class NORMALIZEFLAGS : UInt32;
enum class IOATTRIBUTES : UInt32;
enum class IOTIMEMODE : UInt32;
class IoBrowseObject;
class IoConnectionObject;
class OutputStreamInterface;
class InOutputStreamInterface;
struct NormalizedUrl;
struct UniversalDateTime;

class Url : public CountedReference<UrlObject, &ReleaseUrlRef>
{
public:
	using CountedReference::CountedReference;

	// The scheme's word without its heap flag plus 31 times the path's hash;
	// with an authority (one with a scheme) that sum times 31 plus the
	// authority's hash. The same value as the Url data type's hash.
	UInt GetHashCode() const;

	// A new connection (one reference) from the handler of the scheme in
	// "tarvo.IoHandlers", or the handler's error; the shared null-return
	// error when there is no handler or it gives neither.
	Result<IoConnectionObject*> OpenConnection() const;

	// Each opens a connection for the one call, forwards the arguments to it
	// unchanged, gives its answer and releases it. Without a connection they
	// give the error of OpenConnection. Objects handed out are new references.
	Result<InputStreamInterface*> OpenInputStream(OPENSTREAMFLAGS flags) const;
	Result<OutputStreamInterface*> OpenOutputStream(OPENSTREAMFLAGS flags) const;
	Result<InOutputStreamInterface*> OpenInOutputStream(OPENSTREAMFLAGS flags) const;
	// A new browse iterator at the Url, initialised by its connection.
	Result<IoBrowseObject*> GetBrowseIterator(GETBROWSEITERATORFLAGS flags) const;
	Result<IOATTRIBUTES> IoGetAttributes() const;
	[[nodiscard]] ErrorMarker IoSetAttributes(IOATTRIBUTES flags, IOATTRIBUTES mask) const;
	Result<UniversalDateTime> IoGetTime(IOTIMEMODE mode) const;
	[[nodiscard]] ErrorMarker IoSetTime(IOTIMEMODE mode, const UniversalDateTime& time) const;
	// With recursive a folder (not a link to one) is emptied first, its
	// entries in listing order, subfolders the same way; links are deleted,
	// never followed. The first failure stops it. A Url with no folder above
	// it is refused: "input path is empty".
	[[nodiscard]] ErrorMarker IoDelete(Bool force, Bool recursive) const;
	// created, when given, receives the Urls of the folders made.
	[[nodiscard]] ErrorMarker IoCreateDirectory(Bool createParents, BaseArray<Url>* created = nullptr) const;
	[[nodiscard]] ErrorMarker IoCopyFile(const Url& destination, Bool overwrite, Bool removeReadOnly) const;

	// These never fail: without a connection, or on its error, IoDetect gives
	// IODETECT::UNKNOWN, Normalize the Url itself and IoNormalize the Url
	// itself (a new reference) with false.
	IODETECT IoDetect() const;
	Url Normalize(NORMALIZEFLAGS flags) const;
	NormalizedUrl IoNormalize(NORMALIZEFLAGS flags) const;
};

static_assert(sizeof(Url) == sizeof(UrlObject*));

} // namespace tarvo
