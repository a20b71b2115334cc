/*
 * Checks the host clock, the stored command line and the registration of the "mac_tools" unit. The
 * clock depends on a global factor that is 0 until InitMacTools sets it and that FreeMacTools
 * leaves alone. The first test therefore has to see the state before any start in this process.
 * The last one walks the kernel module's unit list to confirm that the same two functions are
 * registered as startup and shutdown.
 */
#include <gtest/gtest.h>

#include <time.h>

#include "implementation/kernelmodule.h"
#include "sys_linux/mac_tools.h"

namespace tarvo
{
namespace
{

// Walks the linked list of units and compares ids; null when none matches.
const TranslationUnitEntity* FindKernelUnit(const char* id)
{
	for (const EntityBase* unit = kernelModule._unitsHead; unit; unit = unit->_next)
		if (unit->GetId() == Id(id))
			return static_cast<const TranslationUnitEntity*>(unit);
	return nullptr;
}

// Whole nanoseconds of the clock the host time is checked against: 2 s and 5 ns give 2000000005.
UInt MonotonicNanoseconds()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return UInt(now.tv_sec) * 1000000000u + UInt(now.tv_nsec);
}

TEST(HostClockTest, ZeroBeforeInitThenMonotonicSecondsOfTheMonotonicClock)
{
	ASSERT_EQ(hostTimeFactor, 0.0) << "nothing runs the entry in this program";
	EXPECT_EQ(GetHostTime(), 0.0);

	ASSERT_TRUE(InitMacTools());
	EXPECT_EQ(hostTimeFactor, 1e-9);
	// The order matters: both host readings lie between two direct ones, which bounds them from
	// each side.
	const UInt before = MonotonicNanoseconds();
	const UInt ticks = GetHostTicks();
	const Float64 seconds = GetHostTime();
	const UInt after = MonotonicNanoseconds();
	EXPECT_GE(ticks, before);
	EXPECT_LE(ticks, after);
	// One microsecond of slack covers the rounding when large nanosecond counts become Float64
	// seconds.
	EXPECT_GE(seconds, Float64(before) * 1e-9 - 1e-6);
	EXPECT_LE(seconds, Float64(after) * 1e-9 + 1e-6);

	Float64 previous = GetHostTime();
	for (int i = 0; i < 10000; ++i)
	{
		const Float64 now = GetHostTime();
		ASSERT_GE(now, previous);
		previous = now;
	}
	FreeMacTools();
	EXPECT_EQ(hostTimeFactor, 1e-9) << "the clock keeps working until the process ends";
}

TEST(CommandLineTest, KeepsTheEntrysVectorWithoutCopying)
{
	EXPECT_EQ(commandLine.count, 0);
	EXPECT_EQ(commandLine.arguments, nullptr);
	char program[] = "host";
	char argument[] = "-g_logFile=x";
	char* arguments[] = {program, argument, nullptr};
	SetCommandLine(2, arguments);
	EXPECT_EQ(commandLine.count, 2);
	EXPECT_EQ(commandLine.arguments, arguments);
	// The vector is a local array and only its address was stored, so the global must be reset
	// before it goes away.
	SetCommandLine(0, nullptr);
}

TEST(ReturnNullHookTest, ReportsSuccessForBothFlags)
{
	EXPECT_EQ(ReturnNullHook(true), nullptr);
	EXPECT_EQ(ReturnNullHook(false), nullptr);
}

TEST(MacToolsUnitTest, RegistersItsEntryWithoutWaitingForTheFlags)
{
	const TranslationUnitEntity* unit = FindKernelUnit("mac_tools");
	ASSERT_NE(unit, nullptr);
	const auto* entry = static_cast<const InitializationEntity*>(unit->_definitionsHead);
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(entry->_kind, EntityBase::KIND::INITIALIZATION);
	EXPECT_EQ(entry->GetId(), Id("mac_tools"));
	EXPECT_EQ(entry->_startup, &InitMacTools);
	EXPECT_EQ(entry->_shutdown, &FreeMacTools);
	// The unit defines this one entry and nothing after it.
	EXPECT_EQ(entry->_next, nullptr);

	// A ".cpuidinit" reference would start the flags' entry before the
	// application that answers the machine information.
	EXPECT_EQ(unit->_referencesHead, nullptr);
}

} // namespace
} // namespace tarvo
