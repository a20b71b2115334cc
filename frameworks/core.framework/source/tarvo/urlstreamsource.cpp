/*
 * Hands out the input stream of a source, opening its Url at most once successfully. A stored
 * error wins over everything, then an already open stream, then the Url.
 */
#include "tarvo/urlstreamsource.h"

#include "tarvo/errorlocation.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

constexpr SourceLocation NO_STREAM_LOCATION{"url", 252, nullptr};

} // namespace

Result<InputStreamInterface*> UrlStreamSource::GetInputStream() const
{
	if (_error)
	{
		// The copy hand-over only adds a reference; the stored error stays.
		ErrorInterface* stored = _error.Get();
		return {HandOverErrorCopy(&stored), nullptr};
	}
	if (_url && !_stream)
	{
		const Result<InputStreamInterface*> opened = _url.OpenInputStream(_flags);
		// Returning here leaves the stream slot empty.
		if (!opened._value)
			return {opened._error ? opened._error : PrivateGetNullReturnError(0), nullptr};
		*_stream.GetSlot() = opened._value;
	}
	if (_stream)
		return {nullptr, _stream.Get()};
	// Reached only when the source has no error, no Url and no stream.
	return {CreateTextError(TEXTERROR::ILLEGAL_STATE, &NO_STREAM_LOCATION, "Illegal state: Condition _stream not fulfilled. "), nullptr};
}

} // namespace tarvo
