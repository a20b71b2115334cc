// The stream interfaces of "tarvo.OutputStreamInterface#1",
// "tarvo.InOutputStreamInterface#1" and "tarvo.IoDualInOutputStreamInterface#1"
// beside the input side (tarvo/inputstream.h), and the counted references
// through which streams are handed around.
#pragma once

#include "tarvo/baseref.h"
#include "tarvo/factory.h"
#include "tarvo/inputstream.h"

namespace tarvo
{

class OutputStreamInterface : public BaseStreamInterface
{
public:
	// The interface's own methods in block order.
	enum METHOD : Int
	{
		WRITE = 0,
		FLUSH = 1,
	};

	using WriteMethod = ErrorMarker (*)(void* component, const void* buffer, Int count);
	using FlushMethod = ErrorMarker (*)(void* component);

	[[nodiscard]] ErrorMarker Write(const void* buffer, Int count);
	[[nodiscard]] ErrorMarker Flush();
};

// Input and output on one object; no operations of its own.
class InOutputStreamInterface : public InputStreamInterface
{
public:
	// The same object seen from its output side.
	OutputStreamInterface* AsOutputStream() { return reinterpret_cast<OutputStreamInterface*>(this); }
};

// A stream made of an input stream and an output stream set apart.
struct IoDualInOutputStreamMethods
{
	static constexpr Int SET_INPUT_STREAM = 0;
	static constexpr Int SET_OUTPUT_STREAM = 1;
	static constexpr Int GET_INPUT_STREAM = 2;
	static constexpr Int GET_OUTPUT_STREAM = 3;

	using SetInputStreamMethod = ErrorMarker (*)(void* self, InputStreamInterface* stream);
	using SetOutputStreamMethod = ErrorMarker (*)(void* self, OutputStreamInterface* stream);
	// Not a new reference.
	using GetInputStreamMethod = InputStreamInterface* (*)(void* self);
	using GetOutputStreamMethod = OutputStreamInterface* (*)(void* self);
};

template <typename T>
inline void ReleaseObjectInterfaceRef(T* object)
{
	ReleaseObjectRef(object);
}

using InputStreamRef = CountedReference<InputStreamInterface, &ReleaseObjectInterfaceRef<InputStreamInterface>>;
using OutputStreamRef = CountedReference<OutputStreamInterface, &ReleaseObjectInterfaceRef<OutputStreamInterface>>;

// Accepted wherever an input or an output stream reference is expected.
class InOutputStreamRef : public CountedReference<InOutputStreamInterface, &ReleaseObjectInterfaceRef<InOutputStreamInterface>>
{
public:
	using CountedReference::CountedReference;

	operator InputStreamRef() const { return InputStreamRef(Get()); }
	operator OutputStreamRef() const { return OutputStreamRef(Get() ? Get()->AsOutputStream() : nullptr); }
};

// "tarvo.InputStreamInterface.FromBlock": an input stream (one reference)
// over count bytes from data; with owned the stream takes the block over and
// frees it through the system allocator.
using InputStreamFromBlockFactory = Factory<InputStreamInterface*, const void*, Int, Bool>;

// "tarvo.WrappedInputStreamInterface.FromStream": a rewindable input stream
// (one reference) that wraps the stream.
using WrappedInputStreamFromStreamFactory = Factory<InputStreamInterface*, InputStreamInterface*>;

} // namespace tarvo
