#include "tarvo/calendartime.h"

#include <ctime>

namespace tarvo
{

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
