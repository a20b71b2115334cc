// The client tables of "tarvo.StringInterface#1" and "tarvo.CStringInterface#1":
// the slots the core's references call (the rest belong to the String layer).
#pragma once

#include <cstddef>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class StringObject;
class CStringObject;

struct StringInterfaceTable
{
	void (*Free)(StringObject* string);
	void* _slots1To28[28];
	StringObject* (*Create)(const SourceLocation* location);
	StringObject* (*Clone)(const SourceLocation* location, const StringObject* source);
};

struct CStringInterfaceTable
{
	void (*Free)(CStringObject* string);
	void* _slots1To28[28];
	CStringObject* (*Create)(const SourceLocation* location);
	CStringObject* (*Clone)(const SourceLocation* location, const CStringObject* source);
};

static_assert(offsetof(StringInterfaceTable, Create) == sizeof(void*) * 29);
static_assert(offsetof(CStringInterfaceTable, Clone) == sizeof(void*) * 30);

extern StringInterfaceTable stringInterfaceTable;
extern CStringInterfaceTable cstringInterfaceTable;

} // namespace tarvo
