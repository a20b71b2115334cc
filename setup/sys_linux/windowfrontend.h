// The chooser's window on an X display: the prompt, the list and the two
// buttons, in a fixed layout.
#pragma once

#include "MainView.h"

namespace setup
{

namespace window
{

inline constexpr int MARGIN = 12;
inline constexpr int WIDTH = 420;
inline constexpr int PROMPT_HEIGHT = 24;
inline constexpr int LIST_LEFT = MARGIN;
inline constexpr int LIST_TOP = MARGIN + PROMPT_HEIGHT;
inline constexpr int LIST_WIDTH = WIDTH - 2 * MARGIN;
inline constexpr int ROW_HEIGHT = 20;
inline constexpr int VISIBLE_ROWS = 8;
inline constexpr int LIST_HEIGHT = ROW_HEIGHT * VISIBLE_ROWS;
inline constexpr int BUTTON_WIDTH = 110;
inline constexpr int BUTTON_HEIGHT = 28;
inline constexpr int BUTTON_TOP = LIST_TOP + LIST_HEIGHT + MARGIN;
inline constexpr int CONFIRM_LEFT = WIDTH - MARGIN - BUTTON_WIDTH;
inline constexpr int CANCEL_LEFT = CONFIRM_LEFT - MARGIN - BUTTON_WIDTH;
inline constexpr int HEIGHT = BUTTON_TOP + BUTTON_HEIGHT + MARGIN;
// The selected row's background, as 0xRRGGBB.
inline constexpr unsigned long HIGHLIGHT_RGB = 0x3875D7;

} // namespace window

// Runs the window until the chooser ends; false at once when $DISPLAY is
// unset or the display does not open.
bool RunWindow(MainView& view);

} // namespace setup
