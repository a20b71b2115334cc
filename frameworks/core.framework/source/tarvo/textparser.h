// The client table of "tarvo.IoTextParserInterface#1": the slot the core's
// references call.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class IoTextParserObject;

struct IoTextParserInterfaceTable
{
	void (*Free)(IoTextParserObject* parser);
};

extern IoTextParserInterfaceTable ioTextParserInterfaceTable;

} // namespace tarvo
