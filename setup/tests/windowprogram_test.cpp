// GoogleTest before Xlib, whose macros (None, Bool, Status) would break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "chooserprogram.h"
#include "sys_linux/windowfrontend.h"
#include "tarvo/testkit/testprogrampath.h"

namespace setup::testing
{
namespace
{

using namespace setup::window;

// A virtual X display of its own on a free number.
class VirtualDisplay
{
public:
	VirtualDisplay()
	{
		int ends[2];
		if (pipe2(ends, O_CLOEXEC) != 0)
			return;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		// The server writes its display number to descriptor 3. The copy made here survives the
		// exec, while the pipe's own ends are close-on-exec.
		posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr};
		const int spawned = posix_spawnp(&_server, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
		posix_spawn_file_actions_destroy(&actions);
		// Has to come before the read loop: with a write end still open here, a server that died
		// without writing would leave the read waiting forever.
		close(ends[1]);
		if (spawned != 0)
			_server = -1;
		std::string number;
		char c;
		// Blocks until the server reports its number, which it does once it is ready for clients.
		// The line feed ends the loop, since the server may keep the pipe open. On failure the
		// name stays empty, and SetUp checks for that.
		while (spawned == 0 && read(ends[0], &c, 1) == 1 && c != '\n')
			number += c;
		close(ends[0]);
		if (!number.empty())
			_name = ":" + number;
	}
	~VirtualDisplay() { Stop(); }
	// May be called twice: a test stops the server early and the destructor calls this again, when
	// _server is already -1.
	void Stop()
	{
		if (_server > 0)
		{
			kill(_server, SIGTERM);
			waitpid(_server, nullptr, 0);
			_server = -1;
		}
	}
	const std::string& Name() const { return _name; }

private:
	pid_t _server = -1;
	std::string _name;
};

bool HasDisplayTools()
{
	return system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") == 0;
}

class WindowTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!HasDisplayTools())
		{
			// On a CI machine missing tools are a failure, so that these tests cannot silently
			// stop running there; elsewhere they are skipped.
			if (const char* ci = getenv("CI"); ci && std::string(ci) == "true")
				FAIL() << "Xvfb or xdotool is missing; scripts/ensure-tools installs them";
			GTEST_SKIP() << "Xvfb or xdotool is not installed (packages xvfb, xdotool)";
		}
		_display = std::make_unique<VirtualDisplay>();
		ASSERT_FALSE(_display->Name().empty());
		// Comes before DISPLAY is added, because an override may replace the whole environment, as
		// LongWindowTest does. Both must be in place before the chooser starts.
		AddLanguages();
		_program._environment.push_back("DISPLAY=" + _display->Name());
		_chooser = _program.Start();
		ASSERT_GT(_chooser, 0);
		// Waits for the window to appear; if the time limit in Tool ends the search, the output is
		// empty and the next check stops the test.
		_window = Tool("search --sync --name '^Setup$'");
		ASSERT_FALSE(_window.empty());
		_connection = XOpenDisplay(_display->Name().c_str());
		ASSERT_NE(_connection, nullptr);
		// A window that went away gives no capture rather than ending the test.
		XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
	}
	void TearDown() override
	{
		// GoogleTest calls TearDown even after SetUp failed or skipped, so the connection and the
		// chooser may not exist.
		if (_connection)
			XCloseDisplay(_connection);
		if (_chooser > 0)
			WaitForExit(_chooser, 0);
	}

	virtual void AddLanguages()
	{
		_program.AddLanguage("lang0001de", "Deutsch\n");
		_program.AddLanguage("lang0002us", "English");
		_program.AddLanguage("lang0003fr", "Fran\\u00e7ais");
	}

	// Runs xdotool on the display; its output without the final line feed.
	std::string Tool(const std::string& arguments) const
	{
		const std::string command = "DISPLAY=" + _display->Name() + " timeout 10 xdotool " + arguments;
		FILE* pipe = popen(command.c_str(), "r");
		if (!pipe)
			return "";
		std::string output;
		char buffer[256];
		while (fgets(buffer, sizeof(buffer), pipe))
			output += buffer;
		pclose(pipe);
		if (!output.empty() && output.back() == '\n')
			output.pop_back();
		return output;
	}
	// The window is focused first, since no window manager runs on this display to give it the
	// keyboard.
	void Keys(const std::string& keys) const { Tool("windowfocus --sync " + _window + " key --delay 50 " + keys); }
	void Click(int x, int y) const { Tool("mousemove --sync --window " + _window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
	// Aims at the middle of a row. The row is counted from the top of the visible list, not from
	// the first language.
	void ClickRow(int row) const { Click(LIST_LEFT + 20, LIST_TOP + row * ROW_HEIGHT + ROW_HEIGHT / 2); }

	// The highlighted row as the window shows it, or -1; waits up to the time
	// limit for the expected one and keeps the last capture as an image.
	int HighlightedRow(int expected, const std::string& imageName) const
	{
		int row = -1;
		for (int attempt = 0; attempt < 100; ++attempt)
		{
			XImage* image = XGetImage(_connection, ::Window(std::stoul(_window)), 0, 0, WIDTH, HEIGHT, AllPlanes, ZPixmap);
			// Differs from -1 so that a vanished window cannot pass for one without a highlight.
			if (!image)
				return -2;
			row = -1;
			for (int r = 0; r < VISIBLE_ROWS; ++r)
			{
				// One pixel near the row's upper left corner stands for the row; the mask keeps
				// the 24 colour bits.
				if ((XGetPixel(image, LIST_LEFT + 2, LIST_TOP + r * ROW_HEIGHT + 2) & 0xFFFFFF) == HIGHLIGHT_RGB)
					row = r;
			}
			// Up to 100 captures are taken, 50 ms apart, so a wrong result takes about five
			// seconds. The last one is saved too, to show what the window looked like on failure.
			if (row == expected || attempt == 99)
				SaveImage(image, imageName);
			XDestroyImage(image);
			if (row == expected)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return row;
	}

	static void SaveImage(XImage* image, const std::string& name)
	{
		std::ofstream file(std::string(SETUP_CAPTURE_FOLDER) + "/" + name + ".ppm", std::ios::binary);
		file << "P6\n" << image->width << " " << image->height << "\n255\n";
		for (int y = 0; y < image->height; ++y)
		{
			for (int x = 0; x < image->width; ++x)
			{
				const unsigned long pixel = XGetPixel(image, x, y);
				// PPM wants red, green and blue as single bytes, taken here from the pixel's bits
				// 16-23, 8-15 and 0-7.
				file.put(char((pixel >> 16) & 0xFF)).put(char((pixel >> 8) & 0xFF)).put(char(pixel & 0xFF));
			}
		}
	}

	std::string Errors() const
	{
		std::ifstream file(_program.ErrorsPath());
		return std::string(std::istreambuf_iterator<char>(file), {});
	}

	// Declared before _program and therefore destroyed after it.
	std::unique_ptr<VirtualDisplay> _display;
	ChooserProgram _program;
	pid_t _chooser = -1;
	std::string _window;
	Display* _connection = nullptr;
};

TEST_F(WindowTest, DownAndReturnStartTheNextRowsCode)
{
	EXPECT_EQ(HighlightedRow(0, "setup_window_preselected"), 0);
	Keys("Down");
	EXPECT_EQ(HighlightedRow(1, "setup_window_after_down"), 1);
	Keys("Return");
	EXPECT_EQ(WaitForExit(_chooser, 10000), 0);
	// The process has been waited for, so TearDown must not wait for this id again.
	_chooser = -1;
	const std::optional<std::vector<std::string>> record = _program.HostRecord();
	ASSERT_TRUE(record);
	EXPECT_EQ(record->at(1), "arg -language=us");
	EXPECT_EQ(Errors(), "");
}

TEST_F(WindowTest, ClickOnARowThenOnTheConfirmButtonStartsThatRowsCode)
{
	ClickRow(2);
	EXPECT_EQ(HighlightedRow(2, "setup_window_clicked"), 2);
	Click(CONFIRM_LEFT + BUTTON_WIDTH / 2, BUTTON_TOP + BUTTON_HEIGHT / 2);
	EXPECT_EQ(WaitForExit(_chooser, 10000), 0);
	_chooser = -1;
	const std::optional<std::vector<std::string>> record = _program.HostRecord();
	ASSERT_TRUE(record);
	EXPECT_EQ(record->at(1), "arg -language=fr");
	EXPECT_EQ(Errors(), "");
}

TEST_F(WindowTest, ClickBelowTheRowsClearsTheChoiceAndEscapeCancels)
{
	// There are three languages, so row 5 is empty space inside the list.
	ClickRow(5);
	EXPECT_EQ(HighlightedRow(-1, "setup_window_cleared"), -1);
	// With no choice, Return starts no host and leaves the chooser running; the Escape below is
	// what ends it.
	Keys("Return");
	EXPECT_FALSE(_program.HostRecord(300));
	Keys("Escape");
	EXPECT_EQ(WaitForExit(_chooser, 10000), 0);
	_chooser = -1;
	EXPECT_FALSE(_program.HostRecord(300));
	EXPECT_EQ(Errors(), "");
}

TEST_F(WindowTest, CancelButtonWindowCloseAndLostDisplayCancel)
{
	Click(CANCEL_LEFT + BUTTON_WIDTH / 2, BUTTON_TOP + BUTTON_HEIGHT / 2);
	EXPECT_EQ(WaitForExit(_chooser, 10000), 0);
	_chooser = _program.Start();
	// The new chooser has a window of its own, so the old id cannot be used for the capture or the
	// close message.
	_window = Tool("search --sync --name '^Setup$'");
	ASSERT_EQ(HighlightedRow(0, "setup_window_second"), 0);
	// What a window manager sends for its close button.
	const ::Window window = ::Window(std::stoul(_window));
	XEvent close{};
	close.xclient.type = ClientMessage;
	close.xclient.window = window;
	close.xclient.message_type = XInternAtom(_connection, "WM_PROTOCOLS", False);
	close.xclient.format = 32;
	close.xclient.data.l[0] = long(XInternAtom(_connection, "WM_DELETE_WINDOW", False));
	XSendEvent(_connection, window, False, NoEventMask, &close);
	// Sends the queued event now; otherwise it could stay in Xlib's buffer while the test waits
	// for the chooser to exit.
	XFlush(_connection);
	EXPECT_EQ(WaitForExit(_chooser, 10000), 0);
	_chooser = _program.Start();
	Tool("search --sync --name '^Setup$'");
	// This test's own connection is closed before the server stops. Xlib ends the process when it
	// uses a lost connection, and the error handler set in SetUp does not cover that case.
	XCloseDisplay(_connection);
	_connection = nullptr;
	_display->Stop();
	EXPECT_EQ(WaitForExit(_chooser, 10000), 0);
	_chooser = -1;
	EXPECT_FALSE(_program.HostRecord(300));
	EXPECT_EQ(Errors(), "");
}

// Twelve rows, the eleventh (us) preselected: more than the list shows.
class LongWindowTest : public WindowTest
{
protected:
	void AddLanguages() override
	{
		// Gives "lang1000x0" to "lang1011x11", with "lang1010us" as the eleventh. The code is what
		// follows the first eight characters.
		for (int i = 0; i < 12; ++i)
			_program.AddLanguage("lang" + std::to_string(1000 + i) + (i == 10 ? "us" : "x" + std::to_string(i)), "Language");
		_program._environment = {"LANG=en_US.UTF-8"};
	}
};

TEST_F(LongWindowTest, ListScrollsByWheelAndKeepsTheChoiceVisible)
{
	// Shown scrolled so that the preselected row is the last visible one.
	EXPECT_EQ(HighlightedRow(VISIBLE_ROWS - 1, "setup_window_long"), VISIBLE_ROWS - 1);
	const std::string wheelUp = "mousemove --sync --window " + _window + " " + std::to_string(LIST_LEFT + 20) + " " +
		std::to_string(LIST_TOP + 20) + " click 4 click 4 click 4";
	Tool(wheelUp);
	// Here -1 means that the chosen row has scrolled out of view, not that the choice is gone: the
	// next Down goes on from it.
	EXPECT_EQ(HighlightedRow(-1, "setup_window_long_wheel"), -1);
	Keys("Down");
	// Down moves the choice from index 10 to 11, the last row "x11", and scrolls the list back
	// until that row is at the bottom.
	EXPECT_EQ(HighlightedRow(VISIBLE_ROWS - 1, "setup_window_long_down"), VISIBLE_ROWS - 1);
	Keys("Return");
	EXPECT_EQ(WaitForExit(_chooser, 10000), 0);
	_chooser = -1;
	const std::optional<std::vector<std::string>> record = _program.HostRecord();
	ASSERT_TRUE(record);
	EXPECT_EQ(record->at(1), "arg -language=x11");
}

} // namespace
} // namespace setup::testing
