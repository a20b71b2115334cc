// The UTF-8 codec's algorithm as its registration gives it, for the String
// layer's tests, which run the codec without the object model; and its
// encoder's conversion of 8- and 16-bit characters, which the String layer
// runs in place of a call of the encoder's own objects.
#pragma once

#include "implementation/encodings/streamconversion_impl.h"

namespace tarvo
{

const ConversionAlgorithm& GetUtf8EncoderAlgorithm();
const ConversionAlgorithm& GetUtf8DecoderAlgorithm();

// True for an object of the registered encoder's own class (not of one
// derived from it), whose conversion is the algorithm's.
Bool IsUtf8EncoderObject(const StreamConversion* conversion);

// What one call of the encoder with the end of input appends for these
// characters as code points: the same pieces, refusals and errors, without
// widening them to 32 bits first.
ErrorMarker EncodeUtf8(const UChar* characters, Int count, const ArrayAdapter& destination);
ErrorMarker EncodeUtf8(const UInt16* characters, Int count, const ArrayAdapter& destination);

} // namespace tarvo
