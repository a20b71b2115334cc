// The chooser's run: the model set up, then the front end that fits.
#pragma once

namespace setup
{

// Shows the window when a display opens, else the terminal; runs until the
// chooser ends.
int RunChooser();

} // namespace setup
