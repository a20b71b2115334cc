// The chooser in a terminal: a full-screen list when standard input and
// output are a terminal, numbered lines otherwise.
#pragma once

#include "MainView.h"

namespace setup
{

// Both run until the chooser ends; they return only when the end of the
// process was replaced.
void RunTerminal(MainView& view);
void RunLineMode(MainView& view);

} // namespace setup
