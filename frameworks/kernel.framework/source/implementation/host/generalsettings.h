// The kernel's general settings, declared by the "general" unit in this order.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class String;

extern Bool g_disableConsoleOutput;
extern Bool g_console;
extern Bool g_consoleDebugger;
extern Bool g_warning;
extern Bool g_critical;
extern Int g_threadCount;
extern String* g_logFile;
extern String* g_modulePath;
extern String* g_modulePositives;
extern String* g_moduleNegatives;
extern Bool g_checkFloatZeroDivide;
extern Bool g_checkFloatInvalid;
extern Bool g_checkFloatOverflow;
extern Bool g_diagnostic;
extern Bool g_moduleDiagnostic;
extern Bool g_waitForDebugger;

} // namespace tarvo
