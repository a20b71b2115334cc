// The broken-down local time of a moment, and its strftime text.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

struct CalendarTime
{
	// Texts are formatted into this many bytes, so they hold at most 79.
	static constexpr Int TEXT_CAPACITY = 80;

	Int32 year;
	UInt8 month;
	UInt8 day;
	UInt8 hour;
	UInt8 minute;
	UInt8 second;
	// Positive in effect, 0 not, negative unknown.
	Int16 daylightSaving;

	// The fields through strftime (null format: "%Y-%m-%d %H:%M:%S"), with the
	// weekday and day of the year of the date. The process's locale applies.
	static void Format(char (&text)[TEXT_CAPACITY], const CalendarTime& time, const char* format);
};

// Now, in local time.
CalendarTime GetCurrentCalendarTime();

} // namespace tarvo
