// The registry's messages: '@' placeholders filled in order with C texts
// ("@@" is a literal '@', a null text prints "nullptr"), as the formatter of
// the string layer does, without needing Strings.
#pragma once

#include <initializer_list>

#include "tarvo/id.h"

namespace tarvo
{

// The line is cut to the buffer; returns its length.
Int FormatAt(char* buffer, Int size, const char* format, std::initializer_list<const char*> arguments);

// One output line (DebugOutput flags) or a stop, formatted with FormatAt.
void OutputAt(UInt32 flags, Int line, const char* file, const char* format, std::initializer_list<const char*> arguments);
void StopAt(Int line, const char* file, const char* format, std::initializer_list<const char*> arguments);

// An Id's text for a message; the empty text for an Id without one.
inline const char* IdText(const Id& id)
{
	return id.GetCString() ? id.GetCString() : "";
}

// The trace name of an entity kind; "(unknown)" outside 0 to 7.
const char* GetEntityKindText(Int32 kind);

} // namespace tarvo
