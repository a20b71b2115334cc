// The handler loop of the file-format detection, on the stream the
// detection opened over its cache Url (null: the content cannot be opened).
#pragma once

#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

class InputStreamInterface;

// Appends the handlers whose formats recognise the Url, in the order they
// were tried; types (const DataType* entries) and the callback as the
// detection's.
[[nodiscard]] ErrorMarker RunFileFormatHandlers(const UrlObject* url, InputStreamInterface* stream, const ValueBlock& types,
	const DelegateBase* callback, FileFormatHandlerArray& found);

} // namespace tarvo
