// The UTF-8 codec's algorithm as its registration gives it, for the String
// layer's tests, which run the codec without the object model.
#pragma once

#include "implementation/encodings/streamconversion_impl.h"

namespace tarvo
{

const ConversionAlgorithm& GetUtf8EncoderAlgorithm();
const ConversionAlgorithm& GetUtf8DecoderAlgorithm();

} // namespace tarvo
