// Debug output of Strings: their UTF-8 text through DebugOutput.
#pragma once

#include "tarvo/stringfrontends.h"

namespace tarvo
{

// Prints the String (null: the shared empty String) as UTF-8; nothing when it cannot be converted.
void DebugOutputString(UInt32 flags, const String* text, Int line, const char* file);
// Prints the boxed String and takes the box; a null box prints "Console output failed".
void DebugOutputBoxedString(UInt32 flags, StringBox* box, Int line, const char* file);

// A stop whose text is the object's own (Object::ToString; empty for null).
void StopWithObjectText(void* object, Int line, const char* file);

} // namespace tarvo
