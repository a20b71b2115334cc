#include "sys_linux/mac_tools.h"

#include <time.h>

#include "implementation/kernelmodule.h"
#include "tarvo/cpuid.h"
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(::tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Float64 NANOSECONDS_PER_SECOND = 1e9;

} // namespace

constinit Float64 hostTimeFactor = 0;

Bool InitMacTools()
{
	// CLOCK_MONOTONIC counts nanoseconds; the division is done once, here.
	hostTimeFactor = 1.0 / NANOSECONDS_PER_SECOND;
	return true;
}

void FreeMacTools()
{
	// The host clock holds nothing that needs freeing.
}

UInt GetHostTicks()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return UInt(now.tv_sec) * UInt(NANOSECONDS_PER_SECOND) + UInt(now.tv_nsec);
}

Float64 GetHostTime()
{
	return Float64(GetHostTicks()) * hostTimeFactor;
}

} // namespace tarvo

namespace
{

using namespace tarvo;

constinit InitializationEntity macToolsInitialization{};
constinit EntityReference cpuidReference{};

const bool registered = [] {
	DefineInitialization(&macToolsInitialization, TARVO_UNIT_PATH, &InitMacTools, &FreeMacTools, &PRIVATE_TARVO_UNIT);
	ReferenceDependency(&cpuidReference, ".cpuidinit", &PRIVATE_TARVO_UNIT, &cpuidDependency);
	return true;
}();

} // namespace
