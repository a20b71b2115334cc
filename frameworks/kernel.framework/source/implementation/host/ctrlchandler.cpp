/*
 * Makes SIGINT end the process, replacing the current action only when it is not yet this handler.
 */
#include "implementation/host/ctrlchandler.h"

#include <csignal>
#include <cstdlib>

#include "implementation/host/systemimpl.h"

namespace tarvo
{

void TerminateOnInterrupt(int /*signal*/)
{
	// _Exit is async-signal-safe, unlike exit, so it may run whatever code the signal interrupted.
	_Exit(3);
}

void InstallCtrlCHandler()
{
	if (!g_ctrlCTerminates)
		return;
	struct sigaction current{};
	if (sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == &TerminateOnInterrupt)
		return;
	struct sigaction action{};
	action.sa_handler = &TerminateOnInterrupt;
	sigemptyset(&action.sa_mask);
	action.sa_flags = 0;
	sigaction(SIGINT, &action, nullptr);
}

} // namespace tarvo
