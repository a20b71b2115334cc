/*
 * Turns raw input bytes into keys and typed lines into commands. KeyDecoder is a state machine fed
 * one byte at a time; its caller uses Pending to decide whether to wait with a time limit and
 * calls Flush when that runs out. For line mode, ReadLine collects a bounded line and ParseLine
 * interprets it.
 */
#include "sys_linux/terminalinput.h"

#include <errno.h>
#include <unistd.h>

namespace setup
{

namespace
{

constexpr unsigned char ESCAPE = 0x1B;
constexpr unsigned char CTRL_C = 0x03;
// Parameters and intermediates a control sequence may hold before it counts as overlong.
constexpr size_t SEQUENCE_LIMIT = 16;
// Row numbers of more digits than this are never rows.
constexpr size_t ROW_DIGIT_LIMIT = 9;

bool IsFinalByte(unsigned char byte)
{
	return byte >= 0x40 && byte <= 0x7E;
}

Key ArrowKey(unsigned char final)
{
	return final == 'A' ? Key::Up : final == 'B' ? Key::Down : Key::None;
}

} // namespace

// The bytes Escape, '[', 'A' lead from Ground through Escape and Csi back to Ground and give
// Key::Up with the last byte.
Key KeyDecoder::Feed(unsigned char byte)
{
	switch (_state)
	{
	case State::Ground:
		if (byte == ESCAPE)
			_state = State::Escape;
		else if (byte == '\r' || byte == '\n')
			return Key::Enter;
		else if (byte == 'q' || byte == 'Q' || byte == CTRL_C)
			return Key::Cancel;
		return Key::None;
	case State::Escape:
		if (byte == '[')
		{
			_state = State::Csi;
			_length = 0;
			return Key::None;
		}
		if (byte == 'O')
		{
			_state = State::Ss3;
			return Key::None;
		}
		// A second Escape means the first stood alone; Alt with a key is no key.
		_state = byte == ESCAPE ? State::Escape : State::Ground;
		return byte == ESCAPE ? Key::Cancel : Key::None;
	case State::Ss3:
		_state = State::Ground;
		return ArrowKey(byte);
	case State::Csi:
	case State::SkipCsi:
		if (IsFinalByte(byte))
		{
			const bool skipped = _state == State::SkipCsi;
			_state = State::Ground;
			// Parameters are not looked at, so Escape, "[1;5A" also gives Up.
			return skipped ? Key::None : ArrowKey(byte);
		}
		// Such a byte cannot belong to a control sequence; it ends the sequence and is itself
		// dropped.
		if (byte < 0x20 || byte > 0x3F)
		{
			_state = State::Ground;
			return Key::None;
		}
		if (++_length > SEQUENCE_LIMIT)
			_state = State::SkipCsi;
		return Key::None;
	}
	return Key::None;
}

// Only a lone Escape counts as a key; an unfinished CSI or SS3 sequence is discarded.
Key KeyDecoder::Flush()
{
	const bool escape = _state == State::Escape;
	_state = State::Ground;
	return escape ? Key::Cancel : Key::None;
}

LineResult ReadLine(int descriptor, std::string& line)
{
	line.clear();
	bool overlong = false;
	bool any = false;
	for (;;)
	{
		char byte;
		// Reading single bytes leaves everything after the line feed in the descriptor for the
		// next call.
		const ssize_t count = read(descriptor, &byte, 1);
		if (count < 0 && errno == EINTR)
			continue;
		// A read error counts as the end of input.
		if (count <= 0)
			return !any ? LineResult::End : overlong ? LineResult::Overlong : LineResult::Line;
		any = true;
		if (byte == '\n')
			return overlong ? LineResult::Overlong : LineResult::Line;
		// A line of 256 bytes still fits; one more byte before the line feed makes it overlong.
		if (line.size() == LINE_LIMIT)
		{
			overlong = true;
			line.clear();
		}
		if (!overlong)
			line += byte;
	}
}

LineCommand ParseLine(std::string_view line, int32_t count)
{
	if (!line.empty() && line.back() == '\r')
		line.remove_suffix(1);
	if (line.empty())
		return {LineCommand::ConfirmCurrent};
	if (line == "q" || line == "Q")
		return {LineCommand::Cancel};
	// Nine digits give at most 999999999, so the sum below cannot overflow int32_t.
	if (line.size() > ROW_DIGIT_LIMIT)
		return {};
	int32_t number = 0;
	for (char c : line)
	{
		if (c < '0' || c > '9')
			return {};
		number = number * 10 + (c - '0');
	}
	if (number < 1 || number > count)
		return {};
	// Rows are shown from 1 but counted from 0: "3" chooses row 2.
	return {LineCommand::Choose, number - 1};
}

} // namespace setup
