// Pipes as streams: the "pipe" scheme's in/out stream hands out its two
// descriptors through "tarvo.IoPipeInOutputStreamInterface#1", so that a
// child process can be given them as its standard streams.
#pragma once

#include "tarvo/iostreams.h"

namespace tarvo
{

// Url data key (Int32): a "pipe" Url naming a pipe whose data holds the Bool
// true under it creates the pipe's two FIFOs; without it the stream joins
// FIFOs that another side made. The characters "pipc".
inline constexpr Int32 PIPE_CREATE = 1885958243;

// The descriptors stay the stream's: its Close closes them.
struct IoPipeInOutputStreamMethods
{
	static constexpr Int GET_READ_HANDLE = 0;
	static constexpr Int GET_WRITE_HANDLE = 1;

	// -1 when the stream has none (yet).
	using GetReadHandleMethod = Int32 (*)(void* self);
	using GetWriteHandleMethod = Int32 (*)(void* self);
};

} // namespace tarvo
