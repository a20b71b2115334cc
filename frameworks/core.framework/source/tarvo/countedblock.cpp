#include "tarvo/countedblock.h"

#include "tarvo/system.h"

namespace tarvo
{

void ReleaseReference(const void* block)
{
	const UInt before = CountedBlockHeader::Of(block)->Count().fetch_sub(CountedBlockHeader::COUNT_STEP);
	if (IsLastReference(before))
		systemMethodTable.Free(const_cast<void*>(block));
}

} // namespace tarvo
