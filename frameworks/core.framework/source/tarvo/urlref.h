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
struct NormalizedUrl;
struct UniversalDateTime;

class Url : public CountedReference<UrlObject, &ReleaseUrlRef>
{
public:
	using CountedReference::CountedReference;

	// A new connection (one reference) from the handler of the scheme in
	// "tarvo.IoHandlers", or the handler's error; neither without a handler.
	Result<IoConnectionObject*> OpenConnection() const;

	// Each opens a connection for the one call and forwards to it. No handler
	// or no connection: the shared null-return error, for IoDetect
	// IODETECT::UNKNOWN. A new reference.
	Result<InputStreamInterface*> OpenInputStream(OPENSTREAMFLAGS flags) const;
	IODETECT IoDetect() const;
	// A new browse iterator at the Url, initialised by its connection.
	Result<IoBrowseObject*> GetBrowseIterator(GETBROWSEITERATORFLAGS flags) const;
	// created (may be null) receives the folders made, from the top down.
	[[nodiscard]] ErrorMarker IoCreateDirectory(Bool createParents, BaseArray<Url>* created = nullptr) const;
	Result<IOATTRIBUTES> IoGetAttributes() const;
	Result<UniversalDateTime> IoGetTime(IOTIMEMODE mode) const;
	// Never fails: on any failure the Url itself (a new reference) and false.
	NormalizedUrl IoNormalize(NORMALIZEFLAGS flags) const;
};

static_assert(sizeof(Url) == sizeof(UrlObject*));

} // namespace tarvo
