// '@' placeholder formatting (slot 19).
#include "implementation/strings/stringconversion_impl/conversionslots.h"
#include "implementation/strings/stringconversion_impl/formatreport.h"
#include "implementation/strings/stringconversion_impl/stringresult.h"
#include "implementation/strings/stringconversion_impl/textsink.h"
#include "implementation/strings/stringconversion_impl/utf8bytes.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/formatstatement.h"

namespace tarvo::stringconversion
{

namespace
{

// Splits "key:value|value|..." into the statement; false without memory.
Bool FillStatement(FormatStatement* statement, const Utf32Char* chars, Int count)
{
	BufferedBaseArray<Char, 64> text;
	if (!AppendUtf8(text, chars, count))
		return false;
	Char* entry = text.GetFirst();
	Char* const end = entry + text.GetCount();
	// The test includes `end`, so an empty last entry counts: "a|" stores "a" and then "".
	while (entry <= end)
	{
		Char* entryEnd = entry;
		while (entryEnd < end && *entryEnd != '|')
			++entryEnd;
		*entryEnd = 0;
		// The first colon splits the entry and later ones stay in the value: "int:a:b" has the key
		// "int" and the value "a:b".
		Char* colon = entry;
		while (colon < entryEnd && *colon != ':')
			++colon;
		// An entry without a colon is stored under the empty key, which OptionText falls back to
		// for both "int" and "float".
		const Char* key = "";
		const Char* value = entry;
		if (colon < entryEnd)
		{
			*colon = 0;
			key = entry;
			value = colon + 1;
		}
		CString* valueString = CreateCString(TARVO_SOURCE_LOCATION);
		if (!valueString)
			return false;
		AddReference(valueString);
		const Bool stored = !SetCStringChars(valueString, value, -1) && !FormatStatement::Set(statement, key, valueString);
		// Drops this function's own reference, whether or not the entry was stored.
		ReleaseCStringRef(valueString);
		if (!stored)
			return false;
		entry = entryEnd + 1;
	}
	return true;
}

// The index of the '}' closing the statement that starts at `from`, or -1
// when the format ends or a character 0 comes first.
Int FindStatementEnd(const Utf32Char* chars, Int count, Int from)
{
	for (Int i = from; i < count; ++i)
	{
		if (chars[i] == '}')
			return i;
		if (chars[i] == 0)
			return -1;
	}
	return -1;
}

// Appends the argument's text; false when it cannot.
Bool AppendArgument(Utf32Buffer& out, Utf32Buffer& argumentText, const void* argument, ToStringFunction function,
	const FormatStatement* statement)
{
	String* text = nullptr;
	function(text, argument, &statement);
	// An argument function that leaves no String behind is shown as the default string.
	const String* shown = text ? text : xstring::GetDefaultString();
	Bool appended = false;
	if (shown && !GetStringUtf32Buffer(shown, argumentText))
	{
		Utf32Char* room = AppendRoom(out, argumentText.GetCount());
		if (room)
		{
			for (Int i = 0; i < argumentText.GetCount(); ++i)
				room[i] = argumentText[i];
			appended = true;
		}
	}
	// The text was copied into `out`, so the reference the function handed over ends here on
	// success and failure alike.
	if (text)
		ReleaseStringRef(text);
	return appended;
}

} // namespace

void FormatString(String*& format, Int count, const void* const* arguments, const ToStringFunction* functions)
{
	// Remembered so that a null format with arguments is cleared without a report.
	const Bool nullFormat = format == nullptr;
	Utf32Buffer chars;
	if (format && GetStringUtf32Buffer(format, chars))
	{
		ClearResultString(format);
		return;
	}
	const Int length = chars.GetCount();
	Utf32Buffer out;
	Utf32Buffer argumentText;
	Int i = 0;
	Int p = 0;
	while (p < length)
	{
		const Utf32Char c = chars[p];
		if (c != '@')
		{
			if (!AppendFill(out, c, 1))
				return ClearResultString(format);
			++p;
			continue;
		}
		// Tested before the placeholder case, so pairs are taken from the left: "@@@" is a plain
		// '@' followed by one placeholder.
		if (p + 1 < length && chars[p + 1] == '@')
		{
			if (!AppendFill(out, '@', 1))
				return ClearResultString(format);
			p += 2;
			continue;
		}
		// One statement per placeholder; each path from here on frees it before it leaves or goes
		// round.
		FormatStatement* statement = nullptr;
		FormatStatement::Create(statement);
		Int next = p + 1;
		if (p + 1 < length && chars[p + 1] == '{')
		{
			const Int close = FindStatementEnd(chars.GetFirst(), length, p + 2);
			if (close < 0)
			{
				FormatStatement::Free(statement);
				ReportWithString("Illegal formatting statement in string \"@\" detected", format, __LINE__, __FILE__);
				// Leaves the loop, so the count check below still decides: with arguments left
				// over the result is cleared, otherwise the text before the placeholder is kept.
				break;
			}
			// "@{}" skips this and behaves like a bare '@', with no entry stored.
			if (close > p + 2 && !FillStatement(statement, chars.GetFirst() + p + 2, close - p - 2))
			{
				FormatStatement::Free(statement);
				return ClearResultString(format);
			}
			next = close + 1;
		}
		// Must come before arguments[i] and functions[i] are read, as both hold only `count`
		// elements.
		if (i == count)
		{
			FormatStatement::Free(statement);
			ReportWithString("Format statement contains too many '@@' placeholders in string \"@\"", format, __LINE__, __FILE__);
			return ClearResultString(format);
		}
		const Bool appended = AppendArgument(out, argumentText, arguments[i], functions[i], statement);
		FormatStatement::Free(statement);
		if (!appended)
			return ClearResultString(format);
		++i;
		p = next;
	}
	// Arguments left over clear the result too, so a mismatch in either direction never yields
	// partly filled text.
	if (i != count)
	{
		if (!nullFormat)
			ReportWithString("Format statement contains not enough '@@' placeholders in string \"@\"", format, __LINE__, __FILE__);
		return ClearResultString(format);
	}
	// `format` is overwritten only now, because the reports above still quote it.
	SetResultString(format, out.GetFirst(), out.GetCount());
}

} // namespace tarvo::stringconversion
