/*
 * Initializes the crash switch from the result of declaring it as a configuration variable.
 */
#include "tarvo/crashhandlerglobals.h"

#include "tarvo/configuration.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_inCrashhandler = DeclareConfigBool("g_inCrashhandler", &g_inCrashhandler, false, 5, "");

} // namespace tarvo
