// Input of the terminal front ends: keys from the bytes of a raw terminal, and
// the lines and commands of line mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace setup
{

enum class Key
{
	None,
	Up,
	Down,
	Enter,
	Cancel,
};

// Decodes keys byte by byte: Up and Down in their CSI and SS3 forms, Enter,
// and q, Escape or Ctrl-C as Cancel. Other keys and sequences give None.
class KeyDecoder
{
public:
	// The key this byte completes.
	Key Feed(unsigned char byte);
	// An Escape that no more bytes followed in time is the Escape key.
	Key Flush();
	bool Pending() const { return _state != State::Ground; }

private:
	enum class State
	{
		Ground,
		Escape,
		Csi,
		Ss3,
		// An overlong control sequence, skipped up to its final byte.
		SkipCsi,
	};

	State _state = State::Ground;
	size_t _length = 0;
};

// Longest line of line mode in bytes, without its line feed.
inline constexpr size_t LINE_LIMIT = 256;

enum class LineResult
{
	Line,
	// Longer than LINE_LIMIT: read up to its end and dropped.
	Overlong,
	End,
};

// Reads one line from the descriptor without its line feed; a last line
// without one still counts.
LineResult ReadLine(int descriptor, std::string& line);

struct LineCommand
{
	enum Kind
	{
		Choose,
		ConfirmCurrent,
		Cancel,
		Invalid,
	};
	Kind _kind = Invalid;
	// The row a row number chooses.
	int32_t _row = -1;
};

// "" confirms the current choice, a row number from 1 to count chooses and
// confirms, q cancels; anything else is invalid.
LineCommand ParseLine(std::string_view line, int32_t count);

} // namespace setup
