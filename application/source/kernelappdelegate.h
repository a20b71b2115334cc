// KernelAppDelegate: what the platform application calls at launch, when
// files are opened and when it terminates. Under the main-thread loop the
// program ends here, not by returning from main.
#pragma once

#include "sys_linux/applicationloop.h"

namespace tarvo
{

// The delegate the main-thread loop hands to the platform application.
const platform::ApplicationDelegate& GetKernelAppDelegate();

// The exit status of the terminate path: the error itself when it is a plain
// IllegalState error, else the first IllegalState error of an aggregated one;
// without one "uncaught error: @" and 0.
Int TerminateStatusFromError(ErrorInterface* error);

// Appends each path that no current argument equals; a path that cannot be
// appended is dropped.
void OpenFiles(const char* const* paths, Int count);

// Frees the main-thread loop's own objects (the safety timer and the source).
void FreeMainLoopObjects();

} // namespace tarvo
