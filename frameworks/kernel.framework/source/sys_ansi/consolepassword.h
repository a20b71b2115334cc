// The console side of the password prompt: one word read byte by byte from a
// descriptor, with the terminal's echo off, and no copy left in a stdio buffer.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The word buffer: at most 999 bytes and the terminating NUL.
inline constexpr Int PASSWORD_CAPACITY = 1000;

// The next byte, or -1 at the end of input or on a read error.
using PasswordByteSource = int(void* context);

// Skips leading white space and reads one word into word (PASSWORD_CAPACITY
// bytes, NUL-terminated), then reads and drops the rest of its line. Gives the
// word's length; 0 at the end of input and for a word too long to hold,
// which is never cut.
Int ReadPasswordWord(PasswordByteSource* next, void* context, char* word);

// Prints prompt, ": " and a line break on out, reads one word from in with
// the echo off while in is a terminal (its settings restored afterwards) and
// gives its length as ReadPasswordWord does.
Int AskPasswordOnConsole(const char* prompt, int in, int out, char* word);

} // namespace tarvo
