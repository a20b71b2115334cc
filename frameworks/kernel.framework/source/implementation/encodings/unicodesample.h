// The legacy string-encoding sample behind the Unicode codecs' published
// cases: 16-bit units in machine order, read whole through "perforce".
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/streamconversiontest.h"

namespace tarvo::codec
{

// The sample's path in the asset tree.
inline constexpr char UNICODE_SAMPLE_PATH[] = "/assets/tarvo/encodings/stringencodingsample.utf16";

// Appends the sample's units that are not surrogates, widened to code points.
[[nodiscard]] ErrorMarker AppendUnicodeSample(BaseArray<UInt32>& codePoints);

} // namespace tarvo::codec
