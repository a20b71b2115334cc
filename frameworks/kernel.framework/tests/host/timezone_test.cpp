// The time-zone entry of the kernel start: local-time stamps of kept lines
// follow TZ only once it has run.
#include <gtest/gtest.h>

#include <time.h>

#include <string>

#include "host/systemoutputtestsupport.h"
#include "implementation/host/datetime_gmt.h"
#include "tarvo/testkit/environmentscope.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

// Seconds of the day of the newest kept line's "[%H:%M:%S] " stamp.
int KeepLineAndReadStamp()
{
	System::WriteOutput("CRITICAL: stamped\n");
	const Int count = test::GetKeptCount();
	const std::string kept = System::GetCriticalLine(count - 1, nullptr);
	return std::stoi(kept.substr(1, 2)) * 3600 + std::stoi(kept.substr(4, 2)) * 60 + std::stoi(kept.substr(7, 2));
}

// How far the stamp is ahead of the UTC clock, in whole hours.
int HoursAheadOfUtc(int stamp)
{
	const time_t now = time(nullptr);
	tm utc{};
	gmtime_r(&now, &utc);
	const int utcSeconds = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
	// Rounded, so that a second ticking between the two reads does not count.
	const int ahead = ((stamp - utcSeconds) % 86400 + 86400 + 1800) % 86400;
	return ahead / 3600;
}

TEST(TimeZoneEntryTest, StampsFollowTzOnlyAfterTheEntryRan)
{
	testkit::EnvironmentScope environment;
	testkit::StdoutCapture capture;
	environment.Set("TZ", "UTC0");
	tzset();
	EXPECT_EQ(HoursAheadOfUtc(KeepLineAndReadStamp()), 0);

	environment.Set("TZ", "XYZ-9");
	EXPECT_EQ(HoursAheadOfUtc(KeepLineAndReadStamp()), 0) << "the zone is read once, not per stamp";
	EXPECT_TRUE(SetTimeZoneFromEnvironment());
	EXPECT_EQ(HoursAheadOfUtc(KeepLineAndReadStamp()), 9);

	environment.Set("TZ", "UTC0");
	EXPECT_TRUE(SetTimeZoneFromEnvironment());
}

} // namespace
} // namespace tarvo
