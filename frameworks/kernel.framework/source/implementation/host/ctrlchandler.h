// Ctrl-C: with g_ctrlCTerminates set, SIGINT ends the process at once.
#pragma once

namespace tarvo
{

// Installs TerminateOnInterrupt for SIGINT once, when g_ctrlCTerminates is set.
void InstallCtrlCHandler();

// Ends the process with status 3 through _Exit: no exit handler runs, no
// stream is flushed and the log file is not closed.
void TerminateOnInterrupt(int signal);

} // namespace tarvo
