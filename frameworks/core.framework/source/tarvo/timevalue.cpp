// The text of a time value: the "timer" option's unit and float option.
#include "tarvo/timevalue.h"

#include <cmath>

#include "tarvo/baseref.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/entity.h"
#include "tarvo/formatstatement.h"
#include "tarvo/numbertexts.h"
#include "tarvo/system.h"
#include "tarvo/textresult.h"
#include "tarvo/unicodeutils.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

constexpr Char DEFAULT_OPTION[] = ".1";
constexpr Char WHOLE_MINUTES_OPTION[] = ".0";
constexpr Char TWO_DIGIT_SECONDS_OPTION[] = "2'0'.0";

enum class UNIT
{
	AUTOMATIC,
	MINUTES,
	MINUTES_AND_SECONDS,
	SECONDS,
	NANOSECONDS,
	MICROSECONDS,
	MILLISECONDS,
	PER_SECOND,
};

struct Prefix
{
	const char* _text;
	Int _length;
	UNIT _unit;
};

// Tested in this order: "min" before "m_s" and "ms", "s" before "ns".
constexpr Prefix PREFIXES[] = {{"min", 3, UNIT::MINUTES}, {"m_s", 3, UNIT::MINUTES_AND_SECONDS}, {"s", 1, UNIT::SECONDS},
	{"ns", 2, UNIT::NANOSECONDS}, {"us", 2, UNIT::MICROSECONDS}, {"ms", 2, UNIT::MILLISECONDS}, {"ps", 2, UNIT::PER_SECOND}};

// value × factor; where that would leave the doubles, half the largest one
// with the value's sign.
Float64 Scale(Float64 value, Float64 factor)
{
	if (std::fabs(value) >= TIMEVALUE_INFINITE / factor)
		return std::copysign(TIMEVALUE_INFINITE / 2, value);
	return value * factor;
}

Bool StartsWith(const CharPointer& option, const Prefix& prefix)
{
	if (option._length < prefix._length)
		return false;
	for (Int i = 0; i < prefix._length; ++i)
		if (unicodeUtilsTable.ToLower(UInt8(option._text[i])) != UInt32(UInt8(prefix._text[i])))
			return false;
	return true;
}

UNIT TakeUnit(CharPointer& option)
{
	for (const Prefix& prefix : PREFIXES)
		if (StartsWith(option, prefix))
		{
			option._text += prefix._length;
			option._length -= prefix._length;
			return prefix._unit;
		}
	return UNIT::AUTOMATIC;
}

// out = the number with the float option (a CString the statement takes a reference to).
String*& NumberText(String*& out, Float64 value, CString* option)
{
	// On the stack: a refused allocation only leaves the option unset, it stops nothing.
	FormatStatement statement;
	FormatStatement* const pointer = &statement;
	// Out of memory leaves the option unset; the thread holds the error.
	static_cast<void>(FormatStatement::Set(pointer, "float", option));
	return Float64ToString(out, &pointer, value);
}

String*& AppendNumber(String*& out, Float64 value, CString* option)
{
	String* number = nullptr;
	NumberText(number, value, option);
	AppendStringToString(out, number);
	if (number)
		ReleaseStringRef(number);
	return out;
}

// out = the number with the option's characters (".1" for none).
String*& NumberWithOption(String*& out, Float64 value, const CharPointer& option)
{
	if (option._length == 0)
		return NumberText(out, value, cstringInterfaceTable.GetLiteral(DEFAULT_OPTION, 2));
	CStringRef text;
	CString* const made = MakeCStringWritable(text.GetSlot(), true);
	if (!made || cstringInterfaceTable.SetChars(made, option._text, option._length))
	{
		if (out)
			ReleaseStringRef(out);
		out = nullptr;
		return out;
	}
	return NumberText(out, value, made);
}

// Whole minutes, ":", the seconds in at least two digits: "2:05 min". A
// negative value is "-" and the text of its magnitude.
String*& MinutesAndSeconds(String*& out, Float64 seconds)
{
	const Float64 magnitude = std::fabs(seconds);
	Float64 minutes = std::floor(magnitude / 60);
	Float64 rest = (magnitude / 60 - minutes) * 60;
	// Seconds the two-digit text would round up to 60 are the next minute.
	if (rest >= 59.5)
	{
		minutes += 1;
		rest = 0;
	}
	SetStringFromText(out, seconds < 0 ? "-" : "");
	AppendNumber(out, minutes, cstringInterfaceTable.GetLiteral(WHOLE_MINUTES_OPTION, 2));
	AppendTextToString(out, ":");
	AppendNumber(out, rest, cstringInterfaceTable.GetLiteral(TWO_DIGIT_SECONDS_OPTION, 6));
	return AppendTextToString(out, " min");
}

} // namespace

TimeValue& TimeValue::SetToCurrentTime(TimeValue& time)
{
	time._value = systemMethodTable.GetHostTime();
	return time;
}

String*& TimeValue::ToString(String*& out, const TimeValue& time, const FormatStatement* const* statement)
{
	const Float64 seconds = time._value;
	if (seconds == TIMEVALUE_INFINITE)
		return SetStringFromText(out, "<<infinite>>");
	CStringRef entry;
	FormatStatement::Get(*entry.GetSlot(), statement ? *statement : nullptr, "timer");
	CharPointer option = entry.Get() ? cstringInterfaceTable.GetCharPointer(entry.Get()) : CharPointer{nullptr, 0};
	Float64 value = Scale(seconds, 1000);
	const char* unit = " ms";
	switch (TakeUnit(option))
	{
	case UNIT::AUTOMATIC:
		if (std::fabs(value) < 1)
		{
			value = Scale(seconds, 1e6);
			unit = " us";
		}
		if (std::fabs(value) < 1)
		{
			value = Scale(seconds, 1e9);
			unit = " ns";
		}
		break;
	case UNIT::MINUTES:
		value = seconds / 60;
		unit = " min";
		break;
	case UNIT::MINUTES_AND_SECONDS:
		return MinutesAndSeconds(out, seconds);
	case UNIT::SECONDS:
		value = seconds;
		unit = " s";
		break;
	case UNIT::NANOSECONDS:
		value = Scale(seconds, 1e9);
		unit = " ns";
		break;
	case UNIT::MICROSECONDS:
		value = Scale(seconds, 1e6);
		unit = " us";
		break;
	case UNIT::MILLISECONDS:
		break;
	case UNIT::PER_SECOND:
		value = seconds == 0 ? 0 : 1 / seconds;
		unit = " per second";
		break;
	}
	NumberWithOption(out, value, option);
	return AppendTextToString(out, unit);
}

ErrorMarker TimeValue::DescribeIO(DataSerializer* stream)
{
	return DescribeDeclaredMember(stream, "_value", declaredFloat64Type);
}

} // namespace tarvo
