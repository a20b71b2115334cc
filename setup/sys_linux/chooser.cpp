#include "sys_linux/chooser.h"

#include <signal.h>
#include <unistd.h>

#include "MainView.h"
#include "sys_linux/terminalfrontend.h"
#include "sys_linux/windowfrontend.h"

namespace setup
{

int RunChooser()
{
	// A closed output must not end the chooser with a signal.
	signal(SIGPIPE, SIG_IGN);
	MainView view;
	view.awakeFromNib();
	if (RunWindow(view))
		return 0;
	if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
		RunTerminal(view);
	else
		RunLineMode(view);
	return 0;
}

} // namespace setup
