// The slots that the system unit passes on to the object model, the
// configuration database and the host clock.
#include "implementation/systemfunctions.h"
#include "implementation/systemservicehooks.h"

namespace tarvo::System
{

Float64 GetHostTime()
{
	return systemServiceHooks.GetHostTime();
}

Int GetConfigurationVariableCount()
{
	return systemServiceHooks.GetConfigurationVariableCount();
}

Bool GetConfigurationVariable(Int index, ConfigurationVariableEntry* entry)
{
	return systemServiceHooks.GetConfigurationVariable(index, entry);
}

Int RegisterConfigurationVariable(const ConfigurationVariableEntry* entry)
{
	return systemServiceHooks.RegisterConfigurationVariable(entry);
}

EntityBase* GetEntityList(Int kind)
{
	return systemServiceHooks.GetEntityList(kind);
}

Bool InitializeModuleChain(ModuleEntity* chain)
{
	return systemServiceHooks.InitializeModuleChain(chain);
}

void* FindEntityEntry(const Id* key)
{
	return systemServiceHooks.FindEntityEntry(key);
}

void* GetModuleList(void* header)
{
	return systemServiceHooks.GetModuleList(header);
}

} // namespace tarvo::System
