/*
 * Checks the chooser's input handling and text display without a terminal: bytes become keys, a
 * typed line becomes a command, a pipe yields lines, and UTF-16 text becomes printable UTF-8.
 * Three of the tests walk a table of cases, with SCOPED_TRACE naming the one that failed. The
 * decoder keeps state from one byte to the next, so a new one is made for each table case.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys_linux/displaytext.h"
#include "sys_linux/terminalinput.h"

namespace setup::testing
{
namespace
{

std::vector<Key> Decode(const std::string& bytes, bool flushAtEnd)
{
	// One decoder takes the whole string, so a sequence may span several bytes. With flushAtEnd,
	// an escape still waiting at the end counts as Cancel.
	KeyDecoder decoder;
	std::vector<Key> keys;
	for (unsigned char byte : bytes)
	{
		if (const Key key = decoder.Feed(byte); key != Key::None)
			keys.push_back(key);
	}
	if (flushAtEnd && decoder.Flush() == Key::Cancel)
		keys.push_back(Key::Cancel);
	return keys;
}

TEST(KeyDecoderTest, DecodesCursorKeysEnterAndCancel)
{
	struct Case
	{
		std::string bytes;
		std::vector<Key> keys;
	};
	// In the case of two escapes, the second settles the first as Cancel and then opens its own
	// sequence, which gives Down.
	const Case cases[] = {
		{"\x1b[A\x1b[B\x1bOA\x1bOB", {Key::Up, Key::Down, Key::Up, Key::Down}},
		{"\x1b[1;5B", {Key::Down}},
		{"\r\n", {Key::Enter, Key::Enter}},
		{"q", {Key::Cancel}},
		{"Q", {Key::Cancel}},
		{"\x03", {Key::Cancel}},
		{"\x1b", {Key::Cancel}},
		{"\x1b\x1b[B", {Key::Cancel, Key::Down}},
		{"\x1b[C\x1b[D\x1bOP\x1bx", {}},
		{"\x1b[2~", {}},
		// An overlong sequence is skipped whole: its final byte is no key.
		{"\x1b[" + std::string(40, '1') + "q", {}},
		{"\x1b[" + std::string(40, '1') + "qq", {Key::Cancel}},
		// A control character inside a sequence ends it.
		{"\x1b[1\rB", {}},
		{"ab 1", {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(c.bytes));
		EXPECT_EQ(Decode(c.bytes, true), c.keys);
	}
}

TEST(KeyDecoderTest, EscapeWaitsForTheRestOfItsSequence)
{
	KeyDecoder decoder;
	EXPECT_EQ(decoder.Feed(0x1b), Key::None);
	EXPECT_TRUE(decoder.Pending());
	EXPECT_EQ(decoder.Feed('['), Key::None);
	// The '[' has already turned the escape into a started sequence, so Flush drops it and reports
	// None; a lone escape would give Cancel.
	EXPECT_EQ(decoder.Flush(), Key::None);
	EXPECT_FALSE(decoder.Pending());
}

TEST(ParseLineTest, NumbersChooseEmptyConfirmsQCancels)
{
	struct Case
	{
		const char* line;
		LineCommand::Kind kind;
		int32_t row;
	};
	// Typed numbers start at 1 and rows at 0. With the count of 3 passed below, "3" gives row 2
	// and "4" is invalid. "9999999999" does not fit an int32_t.
	const Case cases[] = {
		{"", LineCommand::ConfirmCurrent, -1},
		{"\r", LineCommand::ConfirmCurrent, -1},
		{"1", LineCommand::Choose, 0},
		{"3\r", LineCommand::Choose, 2},
		{"03", LineCommand::Choose, 2},
		{"4", LineCommand::Invalid, -1},
		{"0", LineCommand::Invalid, -1},
		{"-1", LineCommand::Invalid, -1},
		{" 1", LineCommand::Invalid, -1},
		{"1x", LineCommand::Invalid, -1},
		{"9999999999", LineCommand::Invalid, -1},
		{"q", LineCommand::Cancel, -1},
		{"Q\r", LineCommand::Cancel, -1},
		{"quit", LineCommand::Invalid, -1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(std::string(c.line)));
		const LineCommand command = ParseLine(c.line, 3);
		EXPECT_EQ(command._kind, c.kind);
		if (c.kind == LineCommand::Choose)
		{
			EXPECT_EQ(command._row, c.row);
		}
	}
}

TEST(ReadLineTest, LinesUpTo256BytesAndALastLineWithoutLineFeed)
{
	int ends[2];
	ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
	const std::string input = "one\n" + std::string(256, 'a') + "\n" + std::string(257, 'b') + "\n\nlast";
	ASSERT_EQ(write(ends[1], input.data(), input.size()), ssize_t(input.size()));
	// Without this close, the last reads would wait for more input instead of seeing the end after
	// "last".
	close(ends[1]);
	std::string line;
	EXPECT_EQ(ReadLine(ends[0], line), LineResult::Line);
	EXPECT_EQ(line, "one");
	EXPECT_EQ(ReadLine(ends[0], line), LineResult::Line);
	EXPECT_EQ(line, std::string(256, 'a'));
	EXPECT_EQ(ReadLine(ends[0], line), LineResult::Overlong);
	// The empty line comes next, which shows that the overlong line was consumed up to and
	// including its line feed.
	EXPECT_EQ(ReadLine(ends[0], line), LineResult::Line);
	EXPECT_EQ(line, "");
	EXPECT_EQ(ReadLine(ends[0], line), LineResult::Line);
	EXPECT_EQ(line, "last");
	EXPECT_EQ(ReadLine(ends[0], line), LineResult::End);
	close(ends[0]);
}

TEST(DisplayTextTest, ControlCharactersAndLoneSurrogatesShowAsReplacement)
{
	struct Case
	{
		std::u16string text;
		const char* shown;
	};
	// One line end at the very end is dropped; "a\nb\n\n" therefore keeps two line feeds, shown as
	// replacements. U+00A0 lies just past the control range and stays.
	const Case cases[] = {
		{u"de - Deutsch\n", "de - Deutsch"},
		{u"de - Deutsch\r\n", "de - Deutsch"},
		{u"a\nb\n\n", "a\uFFFDb\uFFFD"},
		{u"x\u001B[31m\u007F\u0085\u009F\u00A0", "x\uFFFD[31m\uFFFD\uFFFD\uFFFD\u00A0"},
		{u"\t", "\uFFFD"},
		{std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00), "a\uFFFDb\uFFFD"},
		{u"\U0001F600 Fran\u00e7ais \u8A00", "\U0001F600 Fran\u00e7ais \u8A00"},
		{u"", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.shown);
		EXPECT_EQ(DisplayText(c.text), c.shown);
	}
}

} // namespace
} // namespace setup::testing
