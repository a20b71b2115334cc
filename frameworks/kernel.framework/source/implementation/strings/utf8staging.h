// What the UTF-8 stand-in conversions share: one element per block and the
// staged output appended at the destination's end.
#pragma once

#include "tarvo/arrayadapter.h"
#include "tarvo/streamconversion.h"

namespace tarvo::utf8
{

inline constexpr Int STAGE_SIZE = 1024;

inline Int GetBlockSize(const StreamConversion* /*conversion*/)
{
	return 1;
}

// True when the staged elements (if any) were appended.
template <typename T>
Bool Flush(const ArrayAdapter& destination, const T* staged, Int count)
{
	return count == 0 || destination._table->InsertBlock(&destination, destination._table->GetCount(&destination), {staged, count});
}

} // namespace tarvo::utf8
