/*
 * Runs debugger detection, then declares the two switches, all during static initialisation and in
 * the order written here.
 */
#include "tarvo/debugglobals.h"

#include "tarvo/configuration.h"
#include "tarvo/debugoutput.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace
{
// The comma expression discards the call's result; the constant exists to run it.
const bool debuggerDetected = (tarvo::DetectDebugger(), true);
} // namespace

namespace tarvo
{

Bool g_enableDebugBreak =
	DeclareConfigBool("g_enableDebugBreak", &g_enableDebugBreak, true, 1, "enable debug breaks (when debugger is attached)");
Bool g_enableParallelFor =
	DeclareConfigBool("g_enableParallelFor", &g_enableParallelFor, true, 1, "enable parallel execution of all ParallelFor loops");

} // namespace tarvo
