// The client tables of "tarvo.UrlFileCacheInterface#1" and
// "tarvo.UrlFileCacheEntryInterface#1" (tarvo/coreclienttables.h): local file
// copies of resources, kept while their entries are held.
#pragma once

#include "tarvo/countedblock.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/timevalue.h"

namespace tarvo
{

// Drops one reference to an entry; the last one removes its copy.
inline void ReleaseUrlFileCacheEntryRef(UrlFileCacheEntryObject* entry)
{
	if (DropReference(entry))
		urlFileCacheEntryInterfaceTable.Free(entry);
}

} // namespace tarvo
