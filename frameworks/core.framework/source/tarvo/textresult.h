// Text results of the data-type helpers: a UTF-8 text made into the out
// String. Every such result passes through here, so that one place makes
// the String.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class String;

// Replaces out by a String holding the text; null when none can be made.
String*& SetStringFromText(String*& out, const char* text);

// The same for a text the C library made in the process's locale: valid UTF-8
// is decoded as UTF-8, any other text byte for byte as the 8-bit decoding does.
String*& SetStringFromSystemText(String*& out, const char* text);

namespace internal
{
// Makes a String with count 0 from the text, or null; tests replace it to see
// the text.
extern String* (*makeTextString)(const char* text);
} // namespace internal

} // namespace tarvo
