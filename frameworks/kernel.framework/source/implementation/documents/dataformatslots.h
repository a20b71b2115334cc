// Slot numbers and method types of the base reader and writer interfaces,
// shared by the document formats and the conversion streams.
#pragma once

#include "tarvo/coreinterfacetypes.h"
#include "tarvo/errorbase.h"

namespace tarvo
{

// The own slots of "tarvo.DataFormatBaseReaderInterface#1" and
// "tarvo.DataFormatBaseWriterInterface#1", the component's address first.
struct DataFormatBaseReaderMethods
{
	static constexpr Int CLOSE_INPUT = 0;
	static constexpr Int READ_DATA_EOS = 1;

	using CloseInputMethod = ErrorMarker (*)(void* component);
	// The elements read, fewer than asked only at the end of the data.
	using ReadDataEOSMethod = Result<Int> (*)(void* component, void* data, Int elementSize, Int count);
};

struct DataFormatBaseWriterMethods
{
	static constexpr Int CLOSE_OUTPUT = 0;
	static constexpr Int WRITE_DATA = 1;
	static constexpr Int FLUSH = 2;

	using CloseOutputMethod = ErrorMarker (*)(void* component);
	using WriteDataMethod = ErrorMarker (*)(void* component, const void* data, Int elementSize, Int count);
	using FlushMethod = ErrorMarker (*)(void* component);
};

} // namespace tarvo
