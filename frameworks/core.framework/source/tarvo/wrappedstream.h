// "tarvo.WrappedStreamInterface#1": an object that holds another stream, and
// "tarvo.WrappedInputStreamInterface#1", an input stream that wraps one
// (no operations of its own).
#pragma once

#include "tarvo/iostreams.h"

namespace tarvo
{

inline constexpr const char* WRAPPED_STREAM_COMPONENT_ID = "tarvo.WrappedStreamComponent";
inline constexpr const char* REWIND_INPUT_STREAM_ID = "net.tarvo.io.stream.rewind.IoRewindInputStream";

struct WrappedStreamMethods
{
	static constexpr Int SET_STREAM = 0;
	static constexpr Int GET_STREAM = 1;

	// Holds a new reference to the stream (null: none) and drops the old one.
	using SetStreamMethod = ErrorMarker (*)(void* self, BaseStreamInterface* stream);
	// A new reference to the held stream, or null.
	using GetStreamMethod = BaseStreamInterface* (*)(void* self);
};

} // namespace tarvo
