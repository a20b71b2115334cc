// The client table of "tarvo.System#1" (tarvo/coreclienttables.h): the core's
// only road to the host's memory, output, error and registry services. The
// host's hook installer fills it early in the kernel start; until then every
// slot is empty.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

// The registered modules in registration order (slot 25).
struct ModuleList
{
	ModuleEntity** _modules;
	Int _count;
};

inline constexpr Int SYSTEM_METHOD_COUNT = 27;

static_assert(sizeof(SystemMethodTable) == 8 * SYSTEM_METHOD_COUNT);

} // namespace tarvo
