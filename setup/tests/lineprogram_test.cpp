/*
 * Runs the real chooser program with lines of text on its standard input and checks its exit
 * status, the list it prints and what the stub host recorded. The default environment sets LANG to
 * German and no DISPLAY, so the chooser works with lines and has the German row preselected. A
 * record stays in its tree once written, so a test that makes several runs builds a new tree for
 * each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chooserprogram.h"

namespace setup::testing
{
namespace
{

// How long a host that was not started gets to show up anyway.
constexpr int NO_HOST_WAIT_MS = 300;

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		++count;
	return count;
}

// Row 1 is de and row 2 is us. With LANG=de_DE.UTF-8 an empty line therefore confirms de.
class LineModeTest : public ::testing::Test
{
protected:
	LineModeTest()
	{
		_program.AddLanguage("lang0001de", "Deutsch\n");
		_program.AddLanguage("lang0002us", "English");
	}
	ChooserProgram _program;
};

TEST_F(LineModeTest, HostGetsExactlyThePathTheCodeAndNothingElse)
{
	const ChooserRun run = _program.RunWithInput("\n");
	EXPECT_EQ(run._status, 0);
	EXPECT_EQ(run._errors, "");
	const std::optional<std::vector<std::string>> record = _program.HostRecord();
	ASSERT_TRUE(record);
	// The zero masks show that the host starts with no signal blocked or ignored, and the three
	// descriptors that it inherits none of the chooser's others.
	EXPECT_EQ(*record, (std::vector<std::string>{"arg " + _program.HostPath(), "arg -language=de", "SigBlk:\t0000000000000000",
						   "SigIgn:\t0000000000000000", "fd 0", "fd 1", "fd 2"}));
}

TEST_F(LineModeTest, LinesChooseConfirmOrCancel)
{
	struct Case
	{
		const char* input;
		const char* started;
	};
	// An input without its final line feed still counts, as "2" shows. In the fourth case "x" is
	// no number and 3 and 0 lie outside rows 1 to 2, so the empty line confirms the preselected
	// de. After "q" the "1" has no effect, and input that ends without a valid choice starts
	// nothing.
	const Case cases[] = {
		{"\n", "arg -language=de"},
		{"2\n", "arg -language=us"},
		{"2", "arg -language=us"},
		{"x\n3\n0\n\n", "arg -language=de"},
		{"q\n1\n", nullptr},
		{"", nullptr},
		{"7\n", nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
		// A record left by an earlier case would pass for this one's, so each case gets its own
		// tree.
		ChooserProgram program;
		program.AddLanguage("lang0001de", "Deutsch\n");
		program.AddLanguage("lang0002us", "English");
		const ChooserRun run = program.RunWithInput(c.input);
		EXPECT_EQ(run._status, 0);
		EXPECT_EQ(run._errors, "");
		const std::optional<std::vector<std::string>> record = c.started ? program.HostRecord() : program.HostRecord(NO_HOST_WAIT_MS);
		ASSERT_EQ(record.has_value(), c.started != nullptr);
		if (c.started)
		{
			EXPECT_EQ(record->at(1), c.started);
		}
	}
}

TEST_F(LineModeTest, ShowsNumberedRowsWithoutControlCharacters)
{
	// The file holds the escapes as text and the chooser decodes them. U+001B, U+0085 and the lone
	// surrogate U+D800 each print as U+FFFD, while "[2J" stays as harmless text. The line feed in
	// the German file adds no empty line to the list.
	_program.AddLanguage("lang0003xx", "Evil\\u001B[2J\\u0085\\uD800");
	const ChooserRun run = _program.RunWithInput("q\n");
	EXPECT_EQ(run._output, "Bitte w\u00e4hlen Sie Ihre Sprache aus\n"
						   "* 1 de - Deutsch\n"
						   "  2 us - English\n"
						   "  3 xx - Evil\uFFFD[2J\uFFFD\uFFFD\n"
						   "[OK] a number or an empty line   [Abbrechen] q\n");
}

TEST_F(LineModeTest, ChooserFindsTheHostFromItsRealPathWhateverArgv0Says)
{
	for (const char* argv0 : {"Setup", "../elsewhere/Setup", "/opt/inst/Setup.app/Contents/MacOS/Setup"})
	{
		SCOPED_TRACE(argv0);
		ChooserProgram program;
		program.AddLanguage("lang0001de", "Deutsch");
		program._argv0 = argv0;
		EXPECT_EQ(program.RunWithInput("\n")._status, 0);
		const std::optional<std::vector<std::string>> record = program.HostRecord();
		ASSERT_TRUE(record);
		EXPECT_EQ(record->at(0), "arg " + program.HostPath());
	}
}

TEST_F(LineModeTest, DisplayThatDoesNotOpenLeavesTheLines)
{
	// A display that is set but does not open must leave no message and no lost input: the "2" is
	// still read as a line.
	_program._environment.push_back("DISPLAY=:65000");
	const ChooserRun run = _program.RunWithInput("2\n");
	EXPECT_EQ(run._status, 0);
	EXPECT_EQ(run._errors, "");
	EXPECT_EQ(run._output.find("Bitte"), 0u);
	const std::optional<std::vector<std::string>> record = _program.HostRecord();
	ASSERT_TRUE(record);
	EXPECT_EQ(record->at(1), "arg -language=us");
}

TEST_F(LineModeTest, OverlongLineIsInvalidAndShowsTheListAgain)
{
	// A reader that cut the first line would take its rest, "2", as a line of its own.
	const ChooserRun run = _program.RunWithInput(std::string(256, 'x') + "2\n" + std::string(256, 'x') + "\n2\n");
	EXPECT_EQ(run._status, 0);
	const std::optional<std::vector<std::string>> record = _program.HostRecord();
	ASSERT_TRUE(record);
	EXPECT_EQ(record->at(1), "arg -language=us");
	// Once at the start and once after each of the two overlong lines; the last line then confirms
	// row 2.
	EXPECT_EQ(CountOf(run._output, "* 1 de"), 3u);
}

TEST(LineModeHostTest, HostThatCannotStartKeepsTheChooserAndItsChoice)
{
	// First the host's file is missing, then it exists but holds plain text that cannot be run.
	for (bool present : {false, true})
	{
		SCOPED_TRACE(present);
		ChooserProgram program(false);
		program.AddLanguage("lang0001de", "Deutsch");
		if (present)
			tarvo::testkit::TemporaryFolder::Write(program.HostPath(), "not a program");
		// Each empty line confirms the same preselected row again, so the first failure must not
		// clear the choice. The end of the input then ends the chooser.
		const ChooserRun run = program.RunWithInput("\n\n");
		EXPECT_EQ(run._status, 0);
		EXPECT_EQ(run._errors, "");
		// Shown three times: at the start and after each confirmation that started nothing.
		EXPECT_EQ(CountOf(run._output, "* 1 de"), 3u);
	}
}

TEST(LineModeHostTest, EmptyModulesFolderConfirmsNothingAndCancels)
{
	ChooserProgram program;
	// With no rows, neither the empty line nor "1" has anything to confirm, and "q" ends the
	// chooser.
	const ChooserRun run = program.RunWithInput("\n1\nq\n");
	EXPECT_EQ(run._status, 0);
	EXPECT_FALSE(program.HostRecord(NO_HOST_WAIT_MS));
	EXPECT_EQ(run._output.find("Bitte"), 0u);
}

} // namespace
} // namespace setup::testing
