// The configuration database's own keys.
#include "implementation/configphases.h"
#include "implementation/kernelmodule.h"
#include "tarvo/configuration.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_outputConfiguration = DeclareConfigBool("g_outputConfiguration", &g_outputConfiguration, false, 1,
	"show a complete list of the current configuration originating from configuration file, environment and command line");

namespace
{

// The scan itself reads these three switches; the variables carry them into
// the help and keep them out of the report.
Bool g_disableConfigFile = DeclareConfigBool("g_disableConfigFile", &g_disableConfigFile, false, 1,
	"disable any configuration file (can only be set by command line)");
Bool g_disableEnvironment = DeclareConfigBool("g_disableEnvironment", &g_disableEnvironment, false, 1,
	"disable any environment variables (can only be set by command line or configuration file)");
Bool g_disableCommandLine = DeclareConfigBool("g_disableCommandLine", &g_disableCommandLine, false, 1,
	"disable any command line parameters (can only be set by environment or configuration file)");

String* g_tempPath = nullptr;
String* g_prefsPath = nullptr;
const Bool tempPathDeclared = DeclareConfigString("g_tempPath", &g_tempPath, "%{g_tempPath}", 0, "override the default temporary path");
const Bool prefsPathDeclared = DeclareConfigString("g_prefsPath", &g_prefsPath, "%{g_prefsPath}", 0, "override the default preference path");

} // namespace

} // namespace tarvo
