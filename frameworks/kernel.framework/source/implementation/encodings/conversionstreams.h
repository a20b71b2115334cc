// The eight conversion streams: a conversion put between its user and an
// input or output stream, a reader or a writer. The base class's wrapper
// slots make them; each class is "tarvo.DataDictionaryObjectClass" and one
// component of its own.
#pragma once

#include "tarvo/streamconversion.h"

namespace tarvo
{

// The own slots of "tarvo.DataFormatBaseReaderInterface#1" and
// "tarvo.DataFormatBaseWriterInterface#1", the component's address first.
struct ReaderMethods
{
	static constexpr Int CLOSE_INPUT = 0;
	static constexpr Int READ_DATA_EOS = 1;

	using CloseInputMethod = ErrorMarker (*)(void* component);
	// The elements read, fewer than asked only at the end of the data.
	using ReadDataEOSMethod = Result<Int> (*)(void* component, void* data, Int elementSize, Int count);
};

struct WriterMethods
{
	static constexpr Int CLOSE_OUTPUT = 0;
	static constexpr Int WRITE_DATA = 1;
	static constexpr Int FLUSH = 2;

	using CloseOutputMethod = ErrorMarker (*)(void* component);
	using WriteDataMethod = ErrorMarker (*)(void* component, const void* data, Int elementSize, Int count);
	using FlushMethod = ErrorMarker (*)(void* component);
};

// The wrapper slots of "tarvo.StreamConversionBaseClass" (StreamConversionMethods::WrapMethod).
Result<void*> WrapInputStreamAsInputStream(void* component, void* wrapped);
Result<void*> WrapReaderAsInputStream(void* component, void* wrapped);
Result<void*> WrapInputStreamAsReader(void* component, void* wrapped);
Result<void*> WrapReaderAsReader(void* component, void* wrapped);
Result<void*> WrapOutputStreamAsOutputStream(void* component, void* wrapped);
Result<void*> WrapWriterAsOutputStream(void* component, void* wrapped);
Result<void*> WrapOutputStreamAsWriter(void* component, void* wrapped);
Result<void*> WrapWriterAsWriter(void* component, void* wrapped);

} // namespace tarvo
