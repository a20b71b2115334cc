// A calendar instant: seconds since 1970-01-01 00:00:00 UTC, written as UTC text.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class String;
class FormatStatement;
class DataSerializer;

struct UniversalDateTime
{
	Int _timestamp = 0;

	static UniversalDateTime FromUnixTimestamp(Int seconds) { return UniversalDateTime{seconds}; }
	static Int GetUnixTimestamp(const UniversalDateTime& time) { return time._timestamp; }

	// out = the instant in UTC through strftime: the statement's "Format"
	// entry when it is not empty, else "%Y-%m-%d %H:%M:%S". A text strftime
	// cannot fit in 79 bytes, or an instant gmtime_r cannot break down, is empty.
	static String*& ToString(String*& out, const UniversalDateTime& time, const FormatStatement* const* statement);
	static String*& FormatUtc(String*& out, const UniversalDateTime& time, const char* format);
	// Declares the one member "timestamp" (tarvo.UInt64) to the serializer.
	[[nodiscard]] static ErrorMarker DescribeIO(DataSerializer* stream);
};

// Seconds since 1970 (the C library's time).
Int GetUnixTime();

} // namespace tarvo
