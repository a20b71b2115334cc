// The string codecs' published test cases: a chain of two conversions
// without settings over one source, no compare data, the source's
// duplication allowed.
#pragma once

#include "implementation/encodings/streamconversion_impl.h"
#include "tarvo/sourcelocation.h"

namespace tarvo::codec
{

template <typename T>
ErrorMarker AddChainCase(const SourceLocation& location, ConversionTestList& tests, const char* first, const char* second, const T* source,
	Int count)
{
	const ConversionTestSet sets[] = {{Id(first), {}}, {Id(second), {}}};
	const ConstBlock<ConversionTestSet> chain{sets, 2};
	if constexpr (sizeof(T) == 1)
		return AddConversionTest8To8(location, tests, chain, {source, count}, {nullptr, 0}, false);
	else
		return AddConversionTest32To32(location, tests, chain, {source, count}, {nullptr, 0}, false);
}

// The values first..last as the chain's source.
template <typename T>
ErrorMarker AddRangeCase(const SourceLocation& location, ConversionTestList& tests, const char* first, const char* second, UInt32 from,
	UInt32 to)
{
	T values[256];
	Int count = 0;
	for (UInt32 v = from; v <= to && count < 256; ++v)
		values[count++] = T(v);
	return AddChainCase(location, tests, first, second, values, count);
}

} // namespace tarvo::codec
