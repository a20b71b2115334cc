// A counted reference to a Url record; null stands for the empty Url.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/baseref.h"
#include "tarvo/inputstream.h"

namespace tarvo
{

enum class IODETECT : UInt32;
enum class GETBROWSEITERATORFLAGS : UInt32;
class IoBrowseObject;

class Url : public CountedReference<UrlObject, &ReleaseUrlRef>
{
public:
	using CountedReference::CountedReference;

	// Each finds the handler of the scheme in "tarvo.IoHandlers", opens a
	// connection for the one call and forwards to it. No handler or no
	// connection: the shared null-return error, for IoDetect IODETECT::UNKNOWN.
	// A new reference.
	Result<InputStreamInterface*> OpenInputStream(OPENSTREAMFLAGS flags) const;
	IODETECT IoDetect() const;
	// A new browse iterator at the Url, initialised by its connection.
	Result<IoBrowseObject*> GetBrowseIterator(GETBROWSEITERATORFLAGS flags) const;
	// created (may be null) receives the folders made, from the top down.
	[[nodiscard]] ErrorMarker IoCreateDirectory(Bool createParents, BaseArray<Url>* created = nullptr) const;
};

static_assert(sizeof(Url) == sizeof(UrlObject*));

} // namespace tarvo
