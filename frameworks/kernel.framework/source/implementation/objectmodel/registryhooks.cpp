/*
 * Defines the registry's hooks, constant-initialised so that static initialisers can already use
 * them; a small wrapper passes the caller's value to ConfigQueryBool by reference.
 */
#include "implementation/objectmodel/registryhooks.h"

#include "implementation/host/configqueries.h"

namespace tarvo
{

namespace
{

Bool QueryConfiguredBool(const char* key, Bool* value, Int32 category, const char* help)
{
	return ConfigQueryBool(key, *value, category, help);
}

} // namespace

constinit RegistryConfiguration registryConfiguration{&QueryConfiguredBool, &ConfigQueryChoice};
constinit EntityHandlers entityHandlers{};
constinit Int g_showRegistrationProcess = 0;

} // namespace tarvo
