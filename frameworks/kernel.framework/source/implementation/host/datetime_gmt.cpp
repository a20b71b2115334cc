// Loads the process's time-zone settings once at start, so that every later
// conversion to local time (the stamps of kept critical lines among them)
// follows TZ or the system's zone.
#include "implementation/host/datetime_gmt.h"

#include <time.h>

#include "implementation/kernelmodule.h"
#include "implementation/usedentities.h"
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

Bool SetTimeZoneFromEnvironment()
{
	tzset();
	return true;
}

namespace
{

constexpr UsedEntity USED_ENTITIES[] = {
	{false, "tarvo.DataTypes:tarvo.TimeValue", "tarvo/timevalue"},
	{false, "tarvo.DataTypes:tarvo.UniversalDateTime", "tarvo/datetime"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
constinit InitializationEntity initialization{};

const bool registered = [] {
	static_cast<void>(ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT));
	DefineInitialization(&initialization, TARVO_UNIT_PATH, &SetTimeZoneFromEnvironment, nullptr, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
