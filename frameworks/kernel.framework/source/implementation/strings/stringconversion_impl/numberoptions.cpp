/*
 * Reads the small option languages of format statements and builds the number texts they ask for.
 * OptionText fetches an option, ReadIntOption or ReadFloatOption turns it into settings, and
 * AppendIntegerText or AppendFloatText applies them to the end of a buffer. Illegal options only
 * cause a warning; formatting goes on with what was read so far.
 */
#include "implementation/strings/stringconversion_impl/numberoptions.h"

#include "implementation/strings/stringconversion_impl/textsink.h"
#include "tarvo/debugoutput.h"
#include "tarvo/formatstatement.h"

namespace tarvo
{

namespace
{

// Option numbers come from language files too: they saturate, so a long
// number cannot overflow and a width cannot ask for a gigantic fill.
constexpr Int MAX_OPTION_NUMBER = 0xFFFF;

void ReportIllegalOption()
{
	DebugOutput(OUTPUT_WARNING | OUTPUT_WITHLOCATION, "Illegal formatting statement detected", __LINE__, __FILE__);
}

Bool IsNumberChar(Char c)
{
	return c == '-' || (c >= '0' && c <= '9');
}

// The number starting at i (a run of '-' and digits); i moves past the run.
Int ReadOptionNumber(const Char* text, Int length, Int& i)
{
	const Bool negative = text[i] == '-';
	Int j = negative ? i + 1 : i;
	Int value = 0;
	while (j < length && text[j] >= '0' && text[j] <= '9')
	{
		value = value * 10 + (text[j] - '0');
		// Clamping at each digit keeps the product small: the largest value before a clamp is
		// 65535 * 10 + 9.
		if (value > MAX_OPTION_NUMBER)
			value = MAX_OPTION_NUMBER;
		++j;
	}
	// Skips the rest of the run, so "12-5" is the single number 12.
	while (j < length && IsNumberChar(text[j]))
		++j;
	i = j;
	return negative ? -value : value;
}

// A fill "'c'" at i; false when it is not closed.
Bool ReadFill(const Char* text, Int length, Int& i, Utf32Char& fill)
{
	// The three characters must all be there: quote, fill, quote. The fill is one byte, taken as a
	// character code.
	if (i + 2 >= length || text[i + 2] != '\'')
		return false;
	fill = UChar(text[i + 1]);
	i += 3;
	return true;
}

} // namespace

IntOptions ReadIntOption(const Char* text, Int length, Char mode)
{
	IntOptions options;
	options.mode = mode;
	// A leading 'c' decides alone and the rest is ignored, without a warning.
	if (length > 0 && text[0] == 'c')
	{
		options.character = true;
		return options;
	}
	Bool illegal = false;
	Int i = 0;
	// Parts may come in any order and a later one wins: "'0'8X" gives fill '0', width 8 and mode
	// 'X'.
	while (i < length && !illegal)
	{
		const Char c = text[i];
		if (IsNumberChar(c))
			options.width = ReadOptionNumber(text, length, i);
		else if (c == 'x' || c == 'X' || c == 'y' || c == 'Y')
		{
			options.mode = c;
			++i;
		}
		else if (c == 'M' || c == 'm')
		{
			options.memorySize = true;
			options.binaryUnits = c == 'm';
			++i;
		}
		else if (c == '\'')
			illegal = !ReadFill(text, length, i, options.fill);
		else
			illegal = true;
	}
	// A hexadecimal mode and a memory size exclude each other; after the warning AppendIntegerText
	// lets the mode win.
	if (illegal || (options.mode && options.memorySize))
		ReportIllegalOption();
	return options;
}

FloatLayout ReadFloatOption(const Char* text, Int length)
{
	FloatLayout layout;
	if (length == 1 && text[0] == '*')
	{
		layout.charsBefore = FloatLayout::SHORTEST;
		return layout;
	}
	Bool illegal = false;
	Bool point = false;
	Int i = 0;
	while (i < length && !illegal)
	{
		const Char c = text[i];
		if (IsNumberChar(c))
		{
			// Taken before the read moves i. Only a number at index 0 is charsBefore, so "8.2"
			// sets 8 and 2, while ".2" keeps the default charsBefore.
			const Bool first = i == 0;
			const Int value = ReadOptionNumber(text, length, i);
			(first ? layout.charsBefore : layout.charsAfter) = value;
		}
		else if (c == '.' && !point)
		{
			point = true;
			++i;
		}
		else if (c == '\'')
			illegal = !ReadFill(text, length, i, layout.fill);
		else
			illegal = true;
	}
	if (illegal)
		ReportIllegalOption();
	return layout;
}

OptionText::OptionText(const FormatStatement* statement, const char* key)
{
	// The reference is kept until the destructor because _text points to characters obtained from
	// _value.
	FormatStatement::Get(_value, statement, key);
	if (_value)
	{
		const CharPointer text = cstringInterfaceTable.GetCharPointer(_value);
		if (text._text)
		{
			_text = text._text;
			_length = text._length;
		}
	}
}

OptionText::~OptionText()
{
	if (_value)
		ReleaseCStringRef(_value);
}

Bool AppendIntegerText(Utf32Buffer& out, UInt bits, Bool isSigned, Int byteWidth, const FormatStatement* statement, Char mode)
{
	Char digits[DECIMAL_TEXT_SIZE];
	if (!statement)
	{
		const Int n = isSigned ? SignedDecimalText(digits, Int(bits)) : UnsignedDecimalText(digits, bits);
		return AppendAscii(out, digits, n);
	}
	const OptionText option(statement, "int");
	const IntOptions options = ReadIntOption(option.GetText(), option.GetLength(), mode);
	if (options.character)
	{
		// The bits become one character; width and fill do not apply.
		Utf32Char* room = AppendRoom(out, 1);
		if (room)
			*room = Utf32Char(bits);
		return room != nullptr;
	}
	// Width counts only this number's text, not what `out` already held.
	const Int start = out.GetCount();
	Bool written;
	if (options.mode)
	{
		const Bool trim = options.mode == 'y' || options.mode == 'Y';
		const Bool lower = options.mode == 'x' || options.mode == 'y';
		// Two digits per byte, kept between 2 and 16: a byteWidth of 4 gives 8, one of 0 gives 2.
		const Int digitCount = byteWidth < 1 ? 2 : (byteWidth > 8 ? 16 : 2 * byteWidth);
		written = AppendAscii(out, digits, HexText(digits, bits, digitCount, trim, lower));
	}
	else if (options.memorySize)
		written = AppendMemorySize(out, Int(bits), options.binaryUnits);
	else
		written = AppendAscii(out, digits, isSigned ? SignedDecimalText(digits, Int(bits)) : UnsignedDecimalText(digits, bits));
	if (!written)
		return false;
	const Int length = out.GetCount() - start;
	// Also true for the default width of -1, so without a width nothing is padded.
	if (options.width <= length)
		return true;
	const Int padding = options.width - length;
	if (!AppendRoom(out, padding))
		return false;
	// Fetched after AppendRoom, since growing the buffer may move it.
	Utf32Char* text = out.GetFirst() + start;
	// Moves from the last character down so that none is overwritten before it is copied: "42"
	// with width 5 goes to places 3 and 4, then 0 to 2 are filled.
	for (Int i = length - 1; i >= 0; --i)
		text[i + padding] = text[i];
	for (Int i = 0; i < padding; ++i)
		text[i] = options.fill;
	return true;
}

Bool AppendFloatText(Utf32Buffer& out, Float64 value, FloatLayout layout, const FormatStatement* statement)
{
	if (statement)
	{
		const OptionText option(statement, "float");
		layout = ReadFloatOption(option.GetText(), option.GetLength());
	}
	return AppendFloat(out, value, layout);
}

} // namespace tarvo
