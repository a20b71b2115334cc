// The client table of "tarvo.UrlInterface#1": the slots the core's references call.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class UrlObject;

struct UrlInterfaceTable
{
	void (*Free)(UrlObject* url);
	UrlObject* (*Alloc)(const SourceLocation* location);
	UrlObject* (*Clone)(const SourceLocation* location, const UrlObject* source);
};

extern UrlInterfaceTable urlInterfaceTable;

} // namespace tarvo
