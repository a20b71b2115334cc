/*
 * Runs the chooser on standard input and output, in one of two loops over the same MainView. The
 * full-screen loop draws the list, waits for a decoded key and passes it to the list and the view.
 * The line loop prints numbered rows and acts on one typed line at a time. The full-screen loop
 * saves the terminal settings first, and they are put back before the view is asked to confirm or
 * cancel.
 */
#include "sys_linux/terminalfrontend.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "sys_linux/displaytext.h"
#include "sys_linux/terminalinput.h"

namespace setup
{

namespace
{

// How long the rest of an escape sequence may take before a lone Escape counts as the key.
constexpr int ESCAPE_WAIT_MS = 50;
// Lines besides the rows: the prompt and the buttons.
constexpr int FRAME_LINES = 2;

// RunTerminal fills this before it installs the signal handlers, because RestoreTerminal reads it
// from within them.
termios g_savedTerminal;
// Cursor shown, line wrap on, attributes reset, below the drawing.
constexpr char RESTORE_SEQUENCE[] = "\x1b[0m\x1b[?7h\x1b[?25h\r\n";

// Goes on after partial writes and interruptions; any other failure drops the rest of the text.
void WriteAll(const std::string& text)
{
	size_t written = 0;
	while (written < text.size())
	{
		const ssize_t count = write(STDOUT_FILENO, text.data() + written, text.size() - written);
		if (count < 0 && errno == EINTR)
			continue;
		if (count <= 0)
			return;
		written += size_t(count);
	}
}

// Also runs inside a signal handler, so it may use only async-signal-safe calls such as write and
// tcsetattr.
void RestoreTerminal()
{
	static_cast<void>(write(STDOUT_FILENO, RESTORE_SEQUENCE, sizeof(RESTORE_SEQUENCE) - 1)); // nothing to do when it fails
	tcsetattr(STDIN_FILENO, TCSADRAIN, &g_savedTerminal);
}

// SIGTERM and SIGHUP cancel, leaving the terminal as it was.
void CancelOnSignal(int)
{
	RestoreTerminal();
	_exit(0);
}

// Starts from the saved settings each time, so it can be called again after every RestoreTerminal.
void EnterRawMode()
{
	termios raw = g_savedTerminal;
	// Without ICRNL the Enter key arrives as a carriage return, which KeyDecoder takes as well as
	// a line feed.
	raw.c_iflag &= ~tcflag_t(ICRNL | IXON | INLCR | IGNCR);
	// With ISIG off, Ctrl-C raises no signal but arrives as byte 3, which the decoder turns into
	// Cancel.
	raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	// Keys typed meanwhile stay: after a confirmation that started nothing they count.
	tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
}

int VisibleRows()
{
	winsize size{};
	if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0)
		return 20;
	// A terminal of 24 lines shows 22 rows; a very low one still shows one.
	return std::max(1, int(size.ws_row) - FRAME_LINES);
}

void Draw(MainView& view, int visibleRows)
{
	LanguageList& table = view.LanguageTable;
	const int32_t count = view.numberOfRowsInTableView(table);
	// Must run before firstVisibleRow is read below, so that the drawn part holds the selection.
	table.scrollToSelection(visibleRows, count);
	// Hides the cursor, turns line wrap off so that a long entry keeps to one line, then clears
	// the screen from the top left.
	std::string screen = "\x1b[?25l\x1b[?7l\x1b[H\x1b[2J" + DisplayText(view.SetupText) + "\r\n";
	const int32_t end = std::min(count, table.firstVisibleRow() + visibleRows);
	for (int32_t row = table.firstVisibleRow(); row < end; ++row)
	{
		const std::string text = DisplayText(view.objectValueForRow(table, row));
		screen += row == table.selectedRow() ? "\x1b[7m" + text + "\x1b[0m\r\n" : text + "\r\n";
	}
	screen += "[" + DisplayText(view.SetupButton) + "] Enter   [" + DisplayText(view.CancelButton) + "] Esc";
	WriteAll(screen);
}

// The next key; Cancel at the end of input.
Key ReadKey(KeyDecoder& decoder)
{
	for (;;)
	{
		// Only an unfinished sequence is waited for with a time limit; otherwise the read below
		// blocks until a key comes.
		if (decoder.Pending())
		{
			pollfd input{STDIN_FILENO, POLLIN, 0};
			const int ready = poll(&input, 1, ESCAPE_WAIT_MS);
			if (ready < 0 && errno == EINTR)
				continue;
			if (ready == 0)
			{
				// Flush returns the decoder to its ground state, so after None the loop goes on to
				// the blocking read.
				const Key key = decoder.Flush();
				if (key != Key::None)
					return key;
				continue;
			}
		}
		unsigned char byte;
		const ssize_t count = read(STDIN_FILENO, &byte, 1);
		if (count < 0 && errno == EINTR)
			continue;
		if (count <= 0)
			return Key::Cancel;
		const Key key = decoder.Feed(byte);
		if (key != Key::None)
			return key;
	}
}

void ShowLines(MainView& view)
{
	LanguageList& table = view.LanguageTable;
	std::string text = DisplayText(view.SetupText) + "\n";
	const int32_t count = view.numberOfRowsInTableView(table);
	for (int32_t row = 0; row < count; ++row)
	{
		text += row == table.selectedRow() ? "* " : "  ";
		text += std::to_string(row + 1) + " " + DisplayText(view.objectValueForRow(table, row)) + "\n";
	}
	text += "[" + DisplayText(view.SetupButton) + "] a number or an empty line   [" + DisplayText(view.CancelButton) + "] q\n";
	WriteAll(text);
}

} // namespace

void RunTerminal(MainView& view)
{
	// Without readable terminal settings there would be nothing to restore, so line mode takes
	// over.
	if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
	{
		RunLineMode(view);
		return;
	}
	struct sigaction action{};
	action.sa_handler = CancelOnSignal;
	sigemptyset(&action.sa_mask);
	sigaction(SIGTERM, &action, nullptr);
	sigaction(SIGHUP, &action, nullptr);
	EnterRawMode();
	KeyDecoder decoder;
	LanguageList& table = view.LanguageTable;
	for (;;)
	{
		Draw(view, VisibleRows());
		const Key key = ReadKey(decoder);
		switch (key)
		{
		case Key::Up:
		case Key::Down:
			table.moveSelection(key == Key::Up ? -1 : 1, view.numberOfRowsInTableView(table));
			view.ChangeSelection(table);
			break;
		case Key::Enter:
			// The host starts, and the chooser ends, on the terminal as it was.
			RestoreTerminal();
			view.SetupClick();
			EnterRawMode();
			break;
		case Key::Cancel:
			RestoreTerminal();
			view.CancelClick();
			return;
		case Key::None:
			break;
		}
	}
}

void RunLineMode(MainView& view)
{
	LanguageList& table = view.LanguageTable;
	for (;;)
	{
		ShowLines(view);
		std::string line;
		const LineResult result = ReadLine(STDIN_FILENO, line);
		if (result == LineResult::End)
		{
			view.CancelClick();
			return;
		}
		// The list is shown again and the next line is read, as after an invalid command.
		if (result == LineResult::Overlong)
			continue;
		const LineCommand command = ParseLine(line, view.numberOfRowsInTableView(table));
		switch (command._kind)
		{
		case LineCommand::Choose:
			// ParseLine has checked the row against the current count.
			table.selectRow(command._row);
			view.ChangeSelection(table);
			view.SetupClick();
			break;
		case LineCommand::ConfirmCurrent:
			view.SetupClick();
			break;
		case LineCommand::Cancel:
			view.CancelClick();
			return;
		case LineCommand::Invalid:
			break;
		}
	}
}

} // namespace setup
