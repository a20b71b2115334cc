// The kernel's system unit: its configuration keys and its initialisation
// and free entries.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

extern Bool g_ctrlCTerminates;
extern Bool g_pythonRunInteractive;
extern Int g_consoleEncoding;

// Makes the thread-local record key and registers its release at thread end;
// false with the error handed over when either fails.
Bool SystemImplInit();
// Destroys the error hook.
void SystemImplFree();

} // namespace tarvo
