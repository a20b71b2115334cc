#include "tarvo/countedblock.h"
#include "tarvo/string.h"

namespace tarvo
{

void ReleaseStringRef(const String* string)
{
	if (DropReference(string))
		stringInterfaceTable.Free(const_cast<String*>(string));
}

} // namespace tarvo
