/*
 * Performs the registration steps that the generated units share and pairs each with a release at
 * exit. Records are passed to the exit handlers by address, so they must stay in place until those
 * handlers have run. The small AtExit functions adapt typed releases to the void pointer signature
 * that __cxa_atexit expects.
 */
#include "tarvo/registrationunit.h"

#include <iterator>

#include "tarvo/coredeclarationtable.h"

// Exit handlers with an argument, bound to this program or module library, so
// that unloading a module library runs its own releases.
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
extern "C" void* __dso_handle;

namespace tarvo
{

constinit const RegistrationUnitConstants* registrationUnitConstants[8]{};

void RegisterExitRelease(void (*release)(void* record), void* record)
{
	__cxa_atexit(release, record, &__dso_handle);
}

void ReleaseEntityIdAtExit(void* entity)
{
	ReleaseEntityId(static_cast<EntityBase*>(entity));
}

void ReleaseDeclarationAtExit(void* declaration)
{
	ReleaseDeclarationId(static_cast<EntityBase*>(declaration));
}

namespace
{

void ReleaseIdAtExit(void* id)
{
	static_cast<Id*>(id)->Reset();
}

void ReleaseComponentAtExit(void* descriptor)
{
	ReleaseComponentId(static_cast<EntityBase*>(descriptor));
}

} // namespace

void SetHeaderConstants(RegistrationUnitConstants& constants, Bool timeZones)
{
	// A table that differs in length from the header's count stops the build, so the loops below
	// cannot run past either array.
	static_assert(std::size(coredeclarations::urlSchemes) == URL_SCHEME_COUNT);
	static_assert(std::size(coredeclarations::timeZoneOffsets) == TIME_ZONE_OFFSET_COUNT);
	constants._timeLimits[0] = coredeclarations::timeLimits[0];
	constants._timeLimits[1] = coredeclarations::timeLimits[1];
	for (Int i = 0; i < URL_SCHEME_COUNT; ++i)
	{
		constants._urlSchemes[i] = Id(coredeclarations::urlSchemes[i]);
		RegisterExitRelease(&ReleaseIdAtExit, &constants._urlSchemes[i]);
	}
	// Without time zones the offsets are left as they were.
	if (timeZones)
		for (Int i = 0; i < TIME_ZONE_OFFSET_COUNT; ++i)
			constants._timeZoneOffsets[i] = coredeclarations::timeZoneOffsets[i];
}

void FinishObjectDeclaration(ObjectDeclaration& declaration)
{
	declaration._value = nullptr;
	RegisterExitRelease(&ReleaseDeclarationAtExit, &declaration);
}

void RegisterComponent(ComponentDeclaration& record, const char* id, TranslationUnitEntity* unit)
{
	// Exit handlers run in reverse order, so the declaration registered last is released before
	// this descriptor.
	PrepareComponentDescriptor(&record._descriptor);
	RegisterExitRelease(&ReleaseComponentAtExit, &record._descriptor);
	RegisterModuleDeclarationByName(&record._declaration, EntityBase::KIND::COMPONENT, id, unit, 0);
	FinishObjectDeclaration(record._declaration);
}

} // namespace tarvo
