// Reading an input String back against a format with '@' placeholders (slot 20).
#include "implementation/strings/stringconversion_impl/conversionslots.h"
#include "implementation/strings/stringconversion_impl/formatreport.h"
#include "implementation/strings/stringconversion_impl/stringresult.h"
#include "implementation/strings/xstring_impl.h"

namespace tarvo::stringconversion
{

namespace
{

// The option of a placeholder: its statement text in lower case.
String* MakeLowerCaseOption(const Utf32Buffer& format, Int from, Int to)
{
	Utf32Buffer text;
	Utf32Char* room = text.PrepareAppend(to - from);
	if (!room)
		return nullptr;
	for (Int i = from; i < to; ++i)
	{
		const Utf32Char c = format[i];
		// Only the letters A to Z change; other characters are copied as they are.
		room[i - from] = (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
	}
	String* option = nullptr;
	SetResultString(option, room, to - from);
	return option;
}

} // namespace

// Walks both texts in step. Ordinary format characters must match exactly, while a single '@'
// hands the rest of the input to the next function, which tells how much it used. With "12;7",
// "@;@" and two integer readers, the first uses 2, ';' matches, the second uses 1, and consumed is
// 3.
Bool ScanString(const String* input, const String* format, Int* consumed, Int count, void* const* values,
	const ScanArgumentFunction* functions)
{
	// Stays -1 on every failing return below.
	if (consumed)
		*consumed = -1;
	Utf32Buffer text;
	Utf32Buffer pattern;
	if ((input && GetStringUtf32Buffer(input, text)) || (format && GetStringUtf32Buffer(format, pattern)))
		return false;
	const Utf32Char* r = text.GetFirst();
	const Utf32Char* const inputEnd = r + text.GetCount();
	const Int length = pattern.GetCount();
	Int p = 0;
	Int i = 0;
	// Input left over when the format ends is no error; the caller sees it from consumed.
	while (r < inputEnd && p < length)
	{
		const Utf32Char c = pattern[p];
		if (c != '@')
		{
			if (*r != c)
			{
				ReportWithString("Input string \"@\" doesn't match format string", input, __LINE__, __FILE__);
				return false;
			}
			++r;
			++p;
			continue;
		}
		// Tested before the placeholder case, so two adjacent placeholders need braces, as in
		// "@{}@".
		if (p + 1 < length && pattern[p + 1] == '@')
		{
			if (*r != '@')
			{
				ReportWithString("Input string \"@\" doesn't match format string (@@ incorrectly used)", input, __LINE__, __FILE__);
				return false;
			}
			++r;
			p += 2;
			continue;
		}
		String* option = nullptr;
		Int next = p + 1;
		if (p + 1 < length && pattern[p + 1] == '{')
		{
			Int close = p + 2;
			while (close < length && pattern[close] != '}')
				++close;
			if (close == length)
				return false;
			option = MakeLowerCaseOption(pattern, p + 2, close);
			next = close + 1;
		}
		// Must come before functions[i] and values[i] are read.
		if (i == count)
		{
			if (option)
				ReleaseStringRef(option);
			ReportWithString("ScanString contains too many '@@' placeholders in string \"@\"", input, __LINE__, __FILE__);
			return false;
		}
		const CharBlock remaining{r, Int(inputEnd - r)};
		Int used = 0;
		Bool failed = false;
		functions[i](values[i], remaining, used, option, failed);
		// Released before the failure test, so both outcomes drop the reference.
		if (option)
			ReleaseStringRef(option);
		if (failed)
		{
			ReportWithString("ScanString parameter conversion for string \"@\" failed", input, __LINE__, __FILE__);
			return false;
		}
		// Clamped to the remaining block, so r can't move backwards or pass inputEnd.
		r += used < 0 ? 0 : (used > remaining._count ? remaining._count : used);
		++i;
		p = next;
	}
	// Also reached when the input ran out before later placeholders. Values that earlier functions
	// stored are not undone.
	if (i != count)
	{
		ReportWithString("ScanString contains not enough '@@' placeholders in string \"@\"", input, __LINE__, __FILE__);
		return false;
	}
	if (consumed)
		*consumed = Int(r - text.GetFirst());
	return true;
}

} // namespace tarvo::stringconversion
