/*
 * Hands a counted block's memory back after its last release.
 */
#include "tarvo/countedblock.h"

#include "tarvo/system.h"

namespace tarvo
{

void ReleaseReference(const void* block)
{
	if (DropReference(block))
		systemMethodTable.Free(const_cast<void*>(block));
}

} // namespace tarvo
