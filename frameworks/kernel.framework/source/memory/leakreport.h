// The leak report of the debug allocators: the blocks never freed, grouped
// by place, the leaked objects that hold references to other leaked objects
// (possible reference cycles) and, on request, their graph as a GML file.
#pragma once

#include "memory/threadallocator.h"

namespace tarvo
{

// Forms of the report: the one at the end leaves out blocks without place.
inline constexpr Int SHORT_LEAK_REPORT = 0;
inline constexpr Int FULL_LEAK_REPORT = 1;

// The memory set-up's service (memory/memoryhooks.h): the report of the
// global debug allocator; true when leak lines were printed.
Bool ReportDebugAllocatorLeaks(ThreadAllocator* debugAllocator, Int form);

} // namespace tarvo
