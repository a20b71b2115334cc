// The client tables of "tarvo.StringInterface#1" and "tarvo.CStringInterface#1":
// the slots the core calls so far (the rest come with the String layer). A
// String is a counted block (tarvo/countedblock.h); a reference is a pointer.
#pragma once

#include <cstddef>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class String;
class CString;

struct StringInterfaceTable
{
	void (*Free)(String* string);
	void* _slots1To28[28];
	String* (*Create)(const SourceLocation* location);
	String* (*Clone)(const SourceLocation* location, const String* source);
};

struct CStringInterfaceTable
{
	void (*Free)(CString* string);
	void* _slots1To28[28];
	CString* (*Create)(const SourceLocation* location);
	CString* (*Clone)(const SourceLocation* location, const CString* source);
};

static_assert(offsetof(StringInterfaceTable, Create) == sizeof(void*) * 29);
static_assert(offsetof(CStringInterfaceTable, Clone) == sizeof(void*) * 30);

extern StringInterfaceTable stringInterfaceTable;
extern CStringInterfaceTable cstringInterfaceTable;

// Drops one reference; the last one hands the String to slot 0.
void ReleaseStringRef(const String* string);

} // namespace tarvo
