// A time span or clock reading in seconds, written with an automatically
// chosen or a requested unit ("1.5 ms", "2:05 min").
#pragma once

#include <limits>

#include "tarvo/apibase.h"

namespace tarvo
{

class String;
class FormatStatement;
class DataSerializer;

inline constexpr Float64 TIMEVALUE_INFINITE = std::numeric_limits<Float64>::max();
inline constexpr Float64 TIMEVALUE_MINUSINFINITE = -TIMEVALUE_INFINITE;

struct TimeValue
{
	Float64 _value = 0.0;

	// Sets the value to the host clock in seconds.
	static TimeValue& SetToCurrentTime(TimeValue& time);

	// out = the value with its unit. The statement's "timer" entry may start
	// with a unit ("min", "m_s", "s", "ns", "us", "ms", "ps", any case); the
	// rest is the number's float option (".1" when empty). Without a unit the
	// value is written in ms, us or ns, whichever first shows at least 1.
	static String*& ToString(String*& out, const TimeValue& time, const FormatStatement* const* statement);
	// Declares the one member "_value" (tarvo.Float64) to the serializer.
	[[nodiscard]] static ErrorMarker DescribeIO(DataSerializer* stream);
};

} // namespace tarvo
