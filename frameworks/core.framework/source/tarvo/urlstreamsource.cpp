#include "tarvo/urlstreamsource.h"

#include "tarvo/errorcreators.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

Result<InputStreamInterface*> UrlStreamSource::GetInputStream() const
{
	if (_error)
		return {_error, nullptr};
	if (!_stream && _url)
	{
		const Result<InputStreamInterface*> opened = _url.OpenInputStream(_flags);
		if (opened._error)
			return opened;
		_stream = InputStreamRef(opened._value);
		if (opened._value)
			ReleaseObjectRef(opened._value);
	}
	if (!_stream)
	{
		ErrorInterface* error = nullptr;
		CreateIllegalStateErrorWithMessage(error, TARVO_SOURCE_LOCATION, GetStringLiteral("Illegal state: Condition _stream not fulfilled. "));
		return {HandOverErrorMove(&error), nullptr};
	}
	return {nullptr, _stream.Get()};
}

} // namespace tarvo
