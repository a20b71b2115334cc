// "tarvo.InOutputStreamDualClass": one input stream and one output stream
// joined as an in/out stream through "tarvo.IoDualInOutputStreamInterface#1"
// (the slots in tarvo/iostreams.h): reading goes to the first, writing to
// the second.
#pragma once

#include "tarvo/iostreams.h"

namespace tarvo
{

inline constexpr const char* IN_OUTPUT_STREAM_DUAL_CLASS_ID = "tarvo.InOutputStreamDualClass";

} // namespace tarvo
