#include "tarvo/calendartime.h"

#include <ctime>

namespace tarvo
{

namespace
{

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
Int DaysSinceEpoch(Int year, Int month, Int day)
{
	year -= month <= 2;
	const Int era = (year >= 0 ? year : year - 399) / 400;
	const Int yearOfEra = year - era * 400;
	const Int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
	return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
}

} // namespace

void CalendarTime::Format(char (&text)[TEXT_CAPACITY], const CalendarTime& time, const char* format)
{
	tm fields{};
	fields.tm_year = time.year - 1900;
	fields.tm_mon = time.month - 1;
	fields.tm_mday = time.day;
	fields.tm_hour = time.hour;
	fields.tm_min = time.minute;
	fields.tm_sec = time.second;
	fields.tm_isdst = time.daylightSaving;
	// strftime takes weekday and day of the year as given; they follow from the date.
	const Int days = DaysSinceEpoch(time.year, time.month, time.day);
	fields.tm_wday = int(((days + 4) % 7 + 7) % 7);
	fields.tm_yday = int(days - DaysSinceEpoch(time.year, 1, 1));
	if (strftime(text, TEXT_CAPACITY, format ? format : "%Y-%m-%d %H:%M:%S", &fields) == 0)
		text[0] = 0;
}

CalendarTime GetCurrentCalendarTime()
{
	const time_t now = time(nullptr);
	tm fields{};
	localtime_r(&now, &fields);
	return CalendarTime{fields.tm_year + 1900, UInt8(fields.tm_mon + 1), UInt8(fields.tm_mday), UInt8(fields.tm_hour), UInt8(fields.tm_min),
		UInt8(fields.tm_sec), Int16(fields.tm_isdst)};
}

} // namespace tarvo
