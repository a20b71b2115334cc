/*
 * Shows the chooser in a fixed-size X11 window drawn with plain Xlib calls. RunWindow opens the
 * display, sets the locale and hands over to ChooserWindow, whose constructor prepares fonts,
 * colours and the window. Run then passes each event to Draw, Click or Key. Clicks and keys change
 * the shared LanguageList, are reported to the MainView and end in a full redraw, so the window
 * keeps no copy of the selection or scroll position.
 */
#include "sys_linux/windowfrontend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "sys_linux/displaytext.h"
#include "sys_linux/utf16text.h"

namespace setup
{

namespace
{

using namespace window;

constexpr unsigned long TEXT_RGB = 0x000000;
constexpr unsigned long BACKGROUND_RGB = 0xFFFFFF;
constexpr unsigned long FRAME_RGB = 0x808080;
constexpr unsigned long HIGHLIGHT_TEXT_RGB = 0xFFFFFF;
constexpr const char* FONT_SET_NAMES = "-*-*-medium-r-normal--*-120-*-*-*-*-*-*,-*-*-*-*-*--*-*-*-*-*-*-*-*,fixed";
// X reports wheel steps as presses of buttons 4 and 5.
constexpr int WHEEL_UP = 4;
constexpr int WHEEL_DOWN = 5;

// X errors of single requests leave the window as it is.
int IgnoreError(Display*, XErrorEvent*)
{
	// Xlib's default handler would end the process; returning lets it go on.
	return 0;
}

// A lost display connection cancels.
int CancelOnLostConnection(Display*)
{
	CancelButtonPressed();
	// Xlib ends the process itself if this handler returns, so it never does, even when the call
	// above comes back.
	_exit(0);
}

// The view is held by reference and must outlive the window. Drawing needs the constructor's
// results: the graphics context, the pixels and the font measures.
class ChooserWindow
{
public:
	ChooserWindow(Display* display, MainView& view);
	void Run();

private:
	unsigned long Pixel(unsigned long rgb) const;
	void DrawText(unsigned long pixel, int x, int baseline, const std::string& text) const;
	int TextWidth(const std::string& text) const;
	void DrawButton(int left, const std::u16string& title) const;
	void Draw() const;
	void Click(int button, int x, int y);
	void Key(XKeyEvent& event);
	// Asked afresh at each use, so scrolling, clicks and drawing go by the view's current number
	// of rows.
	int32_t Count() const { return _view.numberOfRowsInTableView(_view.LanguageTable); }

	Display* _display;
	MainView& _view;
	::Window _window = 0;
	GC _gc = nullptr;
	// At most one of _fontSet and _font is set. With neither, texts are left out but the window
	// still works.
	XFontSet _fontSet = nullptr;
	XFontStruct* _font = nullptr;
	// Pixels from the top of a text line to its baseline, the height at which X places text.
	int _ascent = 0;
	int _lineHeight = 0;
	Atom _deleteWindow = 0;
	unsigned long _textPixel = 0;
	unsigned long _backgroundPixel = 0;
	unsigned long _framePixel = 0;
	unsigned long _highlightPixel = 0;
	unsigned long _highlightTextPixel = 0;
};

ChooserWindow::ChooserWindow(Display* display, MainView& view)
	: _display(display), _view(view)
{
	char** missing = nullptr;
	int missingCount = 0;
	char* defaultText = nullptr;
	_fontSet = XCreateFontSet(_display, FONT_SET_NAMES, &missing, &missingCount, &defaultText);
	// The list of missing character sets can come back even when the font set was created, and the
	// caller must free it.
	if (missing)
		XFreeStringList(missing);
	if (_fontSet)
	{
		const XFontSetExtents* extents = XExtentsOfFontSet(_fontSet);
		// The extent's y is measured from the baseline and is negative above it: y -11 with height
		// 14 gives an ascent of 11 and a line height of 14.
		_ascent = -extents->max_logical_extent.y;
		_lineHeight = extents->max_logical_extent.height;
	}
	else
	{
		_font = XLoadQueryFont(_display, "fixed");
		if (_font)
		{
			_ascent = _font->ascent;
			_lineHeight = _font->ascent + _font->descent;
		}
	}
	_textPixel = Pixel(TEXT_RGB);
	_backgroundPixel = Pixel(BACKGROUND_RGB);
	_framePixel = Pixel(FRAME_RGB);
	_highlightPixel = Pixel(HIGHLIGHT_RGB);
	_highlightTextPixel = Pixel(HIGHLIGHT_TEXT_RGB);
	const int screen = DefaultScreen(_display);
	_window = XCreateSimpleWindow(_display, RootWindow(_display, screen), 0, 0, WIDTH, HEIGHT, 0, _framePixel, _backgroundPixel);
	XStoreName(_display, _window, "Setup");
	const Atom utf8 = XInternAtom(_display, "UTF8_STRING", False);
	const Atom netName = XInternAtom(_display, "_NET_WM_NAME", False);
	// The title is set a second time as UTF-8 for window managers that read _NET_WM_NAME; 5 is its
	// length in bytes.
	XChangeProperty(_display, _window, netName, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("Setup"), 5);
	XSizeHints* hints = XAllocSizeHints();
	if (hints)
	{
		hints->flags = PMinSize | PMaxSize;
		// Equal minimum and maximum ask the window manager for a fixed size, as the layout
		// consists of constants and does not follow a resize.
		hints->min_width = hints->max_width = WIDTH;
		hints->min_height = hints->max_height = HEIGHT;
		XSetWMNormalHints(_display, _window, hints);
		XFree(hints);
	}
	_deleteWindow = XInternAtom(_display, "WM_DELETE_WINDOW", False);
	// Makes the window manager send a ClientMessage on closing, which Run turns into a cancel,
	// instead of cutting the connection.
	XSetWMProtocols(_display, _window, &_deleteWindow, 1);
	// Must come before the window is mapped, or the first Expose could be missed and nothing
	// drawn. An event handled in Run needs its mask here.
	XSelectInput(_display, _window, ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
	_gc = XCreateGC(_display, _window, 0, nullptr);
	// Only the single font is set in the graphics context; a font set brings its own fonts to each
	// drawing call.
	if (_font)
		XSetFont(_display, _gc, _font->fid);
	XMapRaised(_display, _window);
}

unsigned long ChooserWindow::Pixel(unsigned long rgb) const
{
	XColor color{};
	// X colour parts have 16 bits; multiplying by 0x101 repeats the byte, so 0x80 becomes 0x8080
	// and 0xFF the full 0xFFFF.
	color.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
	color.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
	color.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
	const int screen = DefaultScreen(_display);
	// When no colour can be allocated, the two light colours become white and the others black,
	// which keeps the selected row readable as white on black.
	if (!XAllocColor(_display, DefaultColormap(_display, screen), &color))
		return rgb == BACKGROUND_RGB || rgb == HIGHLIGHT_TEXT_RGB ? WhitePixel(_display, screen) : BlackPixel(_display, screen);
	return color.pixel;
}

// Characters no font has come out as the font's default glyph.
void ChooserWindow::DrawText(unsigned long pixel, int x, int baseline, const std::string& text) const
{
	XSetForeground(_display, _gc, pixel);
	if (_fontSet)
	{
		Xutf8DrawString(_display, _window, _fontSet, _gc, x, baseline, text.data(), int(text.size()));
		return;
	}
	if (!_font)
		return;
	const std::optional<std::u16string> units = Utf16FromUtf8(text);
	if (!units)
		return;
	std::vector<XChar2b> characters;
	// XChar2b holds the high byte first: U+00E9 becomes 00 E9.
	for (char16_t unit : *units)
		characters.push_back({static_cast<unsigned char>(unit >> 8), static_cast<unsigned char>(unit & 0xFF)});
	XDrawString16(_display, _window, _gc, x, baseline, characters.data(), int(characters.size()));
}

int ChooserWindow::TextWidth(const std::string& text) const
{
	if (_fontSet)
		return Xutf8TextEscapement(_fontSet, text.data(), int(text.size()));
	if (!_font)
		return 0;
	return int(text.size()) * _font->max_bounds.width;
}

void ChooserWindow::DrawButton(int left, const std::u16string& title) const
{
	XSetForeground(_display, _gc, _framePixel);
	// X draws a rectangle's outline one pixel wider and higher than the given size, hence the
	// minus one.
	XDrawRectangle(_display, _window, _gc, left, BUTTON_TOP, BUTTON_WIDTH - 1, BUTTON_HEIGHT - 1);
	const std::string text = DisplayText(title);
	const int x = left + (BUTTON_WIDTH - TextWidth(text)) / 2;
	// Centres the text line in the button, then goes down by the ascent to reach the baseline.
	DrawText(_textPixel, x, BUTTON_TOP + (BUTTON_HEIGHT - _lineHeight) / 2 + _ascent, text);
}

// Repaints the whole window from the view's current state, so callers need not track what changed.
void ChooserWindow::Draw() const
{
	XClearWindow(_display, _window);
	DrawText(_textPixel, MARGIN, MARGIN + _ascent, DisplayText(_view.SetupText));
	const LanguageList& table = _view.LanguageTable;
	const int32_t end = std::min(Count(), table.firstVisibleRow() + VISIBLE_ROWS);
	// Long entries end at the list's edge.
	XRectangle list{short(LIST_LEFT), short(LIST_TOP), LIST_WIDTH, LIST_HEIGHT};
	XSetClipRectangles(_display, _gc, 0, 0, &list, 1, Unsorted);
	for (int32_t row = table.firstVisibleRow(); row < end; ++row)
	{
		// Positions count from the first visible row, which is always drawn at the top of the
		// list.
		const int top = LIST_TOP + (row - table.firstVisibleRow()) * ROW_HEIGHT;
		const bool selected = row == table.selectedRow();
		if (selected)
		{
			XSetForeground(_display, _gc, _highlightPixel);
			XFillRectangle(_display, _window, _gc, LIST_LEFT, top, LIST_WIDTH, ROW_HEIGHT);
		}
		DrawText(selected ? _highlightTextPixel : _textPixel, LIST_LEFT + 4, top + (ROW_HEIGHT - _lineHeight) / 2 + _ascent,
			DisplayText(_view.objectValueForRow(table, row)));
	}
	// The clip must go before the frame is drawn, because the frame lies one pixel outside the
	// list.
	XSetClipMask(_display, _gc, None);
	XSetForeground(_display, _gc, _framePixel);
	XDrawRectangle(_display, _window, _gc, LIST_LEFT - 1, LIST_TOP - 1, LIST_WIDTH + 1, LIST_HEIGHT + 1);
	DrawButton(CANCEL_LEFT, _view.CancelButton);
	DrawButton(CONFIRM_LEFT, _view.SetupButton);
	XFlush(_display);
}

void ChooserWindow::Click(int button, int x, int y)
{
	LanguageList& table = _view.LanguageTable;
	// The right and bottom edges are exclusive, so a click inside never gives a row past the
	// visible area.
	const bool inList = x >= LIST_LEFT && x < LIST_LEFT + LIST_WIDTH && y >= LIST_TOP && y < LIST_TOP + LIST_HEIGHT;
	const bool inButtonRow = y >= BUTTON_TOP && y < BUTTON_TOP + BUTTON_HEIGHT;
	// The wheel reports no new choice to the view; it acts only over the list.
	if (inList && (button == WHEEL_UP || button == WHEEL_DOWN))
		table.scroll(button == WHEEL_UP ? -1 : 1, VISIBLE_ROWS, Count());
	else if (button != Button1)
		return;
	else if (inList)
	{
		// Below the last row nothing is chosen.
		const int32_t row = table.firstVisibleRow() + (y - LIST_TOP) / ROW_HEIGHT;
		// With first visible row 3, a click within the third row shown gives 3 + 2 = 5.
		table.selectRow(row < Count() ? row : -1);
		_view.ChangeSelection(table);
	}
	else if (inButtonRow && x >= CONFIRM_LEFT && x < CONFIRM_LEFT + BUTTON_WIDTH)
		_view.SetupClick();
	else if (inButtonRow && x >= CANCEL_LEFT && x < CANCEL_LEFT + BUTTON_WIDTH)
		_view.CancelClick();
	// Also reached when a confirm or cancel returns, so the window then shows the current state
	// again.
	Draw();
}

void ChooserWindow::Key(XKeyEvent& event)
{
	// Index 0 gives the key's symbol without modifiers, so Shift or Num Lock does not change which
	// key is seen.
	const KeySym key = XLookupKeysym(&event, 0);
	LanguageList& table = _view.LanguageTable;
	if (key == XK_Up || key == XK_KP_Up || key == XK_Down || key == XK_KP_Down)
	{
		table.moveSelection(key == XK_Up || key == XK_KP_Up ? -1 : 1, Count());
		// Has to follow the move, so that the new selection is in view when Draw runs.
		table.scrollToSelection(VISIBLE_ROWS, Count());
		_view.ChangeSelection(table);
	}
	else if (key == XK_Return || key == XK_KP_Enter)
		_view.SetupClick();
	else if (key == XK_Escape)
		_view.CancelClick();
	Draw();
}

void ChooserWindow::Run()
{
	// Brings a preselected entry into view before the first Expose draws the list.
	_view.LanguageTable.scrollToSelection(VISIBLE_ROWS, Count());
	for (;;)
	{
		XEvent event;
		XNextEvent(_display, &event);
		switch (event.type)
		{
		case Expose:
			// The count tells how many Expose events still follow; as Draw repaints everything,
			// only the last one of a group needs it.
			if (event.xexpose.count == 0)
				Draw();
			break;
		case ButtonPress:
			Click(int(event.xbutton.button), event.xbutton.x, event.xbutton.y);
			break;
		case KeyPress:
			Key(event.xkey);
			break;
		case ClientMessage:
			// Other client messages may arrive too; only the close request cancels.
			if (Atom(event.xclient.data.l[0]) == _deleteWindow)
				_view.CancelClick();
			break;
		default:
			break;
		}
	}
}

} // namespace

// False means that no window was made and the caller can use another front end. The error handlers
// are process-wide and must be in place before the display is opened.
bool RunWindow(MainView& view)
{
	const char* name = getenv("DISPLAY");
	if (!name || !*name)
		return false;
	XSetErrorHandler(IgnoreError);
	XSetIOErrorHandler(CancelOnLostConnection);
	Display* display = XOpenDisplay(nullptr);
	if (!display)
		return false;
	// Marks the connection to close on exec, so a started program does not inherit it.
	fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
	// Texts are UTF-8 whatever the user's locale is.
	if (!setlocale(LC_CTYPE, "C.UTF-8") || !XSupportsLocale())
		setlocale(LC_CTYPE, "");
	// The locale has to be set by now, because the constructor's XCreateFontSet ties the font set
	// to it.
	ChooserWindow window(display, view);
	window.Run();
	return true;
}

} // namespace setup
