// The String layer's UTF-8 decoding until the encodings register theirs.
#pragma once

#include "tarvo/streamconversion.h"

namespace tarvo
{

StreamConversion* GetUtf8DecodingStandIn();

} // namespace tarvo
