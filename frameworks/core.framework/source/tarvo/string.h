// The client table of "tarvo.StringInterface#1". A String is a counted block
// (see tarvo/countedblock.h); a String reference is one pointer to it.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class String;

// Slot 0 is the only one the core calls so far; the interface's other slots
// follow it with the String implementation.
struct StringInterfaceTable
{
	void (*Free)(String* string);
};

extern StringInterfaceTable stringInterfaceTable;

// Drops one reference; the last one hands the String to slot 0.
void ReleaseStringRef(const String* string);

} // namespace tarvo
