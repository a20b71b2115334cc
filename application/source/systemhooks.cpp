/*
 * Copies the constant forwarder table over the core's table in one assignment.
 */
#include "systemhooks.h"

#include "systemforwarders.h"

namespace tarvo
{

void InstallSystemHooks()
{
	systemMethodTable = SYSTEM_FORWARDERS;
}

} // namespace tarvo
