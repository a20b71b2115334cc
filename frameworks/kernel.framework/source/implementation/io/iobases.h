// The base classes whose defaults every connection, browse iterator and
// stream inherits.
#pragma once

#include "tarvo/componentdefinition.h"
#include "tarvo/iobrowse.h"

namespace tarvo
{

inline constexpr const char* IO_CONNECTION_BASE_CLASS_ID = "tarvo.IoConnectionBaseClass";
inline constexpr const char* IO_BROWSE_BASE_CLASS_ID = "tarvo.IoBrowseBaseClass";
inline constexpr const char* INPUT_STREAM_BASE_CLASS_ID = "tarvo.InputStreamBaseClass";
inline constexpr const char* OUTPUT_STREAM_BASE_CLASS_ID = "tarvo.OutputStreamBaseClass";
inline constexpr const char* IN_OUTPUT_STREAM_BASE_CLASS_ID = "tarvo.InOutputStreamBaseClass";

struct IoConnectionBaseData
{
	void* _self;
	// Held; null: the empty Url.
	UrlObject* _url;
};

extern ComponentDefinition ioConnectionBaseComponent;

} // namespace tarvo
