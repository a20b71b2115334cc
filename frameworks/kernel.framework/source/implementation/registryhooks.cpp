#include "implementation/registryhooks.h"

namespace tarvo
{

namespace
{

Bool QueryAbsentBool(const char* /*key*/, Bool* /*value*/, Int32 /*category*/, const char* /*help*/)
{
	return false;
}

Bool QueryAbsentChoice(const char* /*key*/, const char* /*choice*/, Bool /*matchCase*/, Bool isDefault, Int32 /*category*/,
	const char* /*help*/)
{
	return isDefault;
}

} // namespace

constinit RegistryConfiguration registryConfiguration{&QueryAbsentBool, &QueryAbsentChoice};
constinit EntityHandlers entityHandlers{};
constinit Int g_showRegistrationProcess = 0;

} // namespace tarvo
