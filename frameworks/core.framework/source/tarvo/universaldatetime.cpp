/*
 * Writes a Unix timestamp as UTC text and reads the current one from the C library. ToString
 * copies the statement's option into a fixed buffer and hands it to FormatUtc, which breaks the
 * time down and formats it.
 */
#include "tarvo/universaldatetime.h"

#include <ctime>

#include "tarvo/baseref.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/formatstatement.h"
#include "tarvo/textresult.h"

namespace tarvo
{

namespace
{

constexpr Int TEXT_CAPACITY = 80;
constexpr const char* DEFAULT_FORMAT = "%Y-%m-%d %H:%M:%S";

} // namespace

Int GetUnixTime()
{
	return Int(time(nullptr));
}

String*& UniversalDateTime::FormatUtc(String*& out, const UniversalDateTime& time, const char* format)
{
	const time_t seconds = time_t(time._timestamp);
	tm broken{};
	char text[TEXT_CAPACITY] = {};
	// strftime leaves the buffer unspecified when it returns 0, so the text is cleared explicitly.
	if (!gmtime_r(&seconds, &broken) || strftime(text, sizeof(text), format ? format : DEFAULT_FORMAT, &broken) == 0)
		text[0] = 0;
	return SetStringFromSystemText(out, text);
}

String*& UniversalDateTime::ToString(String*& out, const UniversalDateTime& time, const FormatStatement* const* statement)
{
	CString* option = nullptr;
	FormatStatement::Get(option, statement ? *statement : nullptr, "Format");
	char format[TEXT_CAPACITY] = {};
	Bool fits = true;
	if (option)
	{
		const CharPointer chars = cstringInterfaceTable.GetCharPointer(option);
		// Strictly less keeps the last byte as the terminating zero: 79 characters fit, 80 do not.
		fits = chars._length < TEXT_CAPACITY;
		for (Int i = 0; fits && chars._text && i < chars._length; ++i)
			format[i] = chars._text[i];
		// Released only after the copy, because chars points into the option.
		ReleaseCStringRef(option);
	}
	// A format longer than any text it could make gives the empty text.
	if (!fits)
		return SetStringFromText(out, "");
	return FormatUtc(out, time, format[0] ? format : DEFAULT_FORMAT);
}

ErrorMarker UniversalDateTime::DescribeIO(DataSerializer* stream)
{
	return DescribeDeclaredMember(stream, "timestamp", declaredUInt64Type);
}

} // namespace tarvo
