// The UTF text conversions "utftext.enc" and "utftext.dec": code points to
// the bytes of a text file in one of six encodings, with an optional
// byte-order mark, and back with the mark recognised.
#pragma once

#include "tarvo/streamconversion.h"

namespace tarvo
{

enum class UTFTEXTENCODING : UInt32
{
	BIT8 = 0,
	UTF8 = 1,
	UTF16_BE = 2,
	UTF16_LE = 3,
	UTF32_BE = 4,
	UTF32_LE = 5,
};

// When the encoder is a "utftext.enc" and the decoder a "utftext.dec", the
// encoder writes from now on what the decoder detected, without a mark, so
// that it gives back the bytes the decoder read. Other pairs stay as they are.
void MatchUtfTextCounterpart(StreamConversion* encoder, const StreamConversion* decoder);

} // namespace tarvo
