// What the kernel's four registration units ("register", flag 0x100) share:
// the records they publish in the kernel module's declared entities and the
// kernel module's list of framework dependencies.
#pragma once

#include "tarvo/declaration.h"
#include "tarvo/id.h"

namespace tarvo
{

inline constexpr Int KERNEL_DEPENDENCY_COUNT = 4;

// Stores the unit's own array of the four framework ids into the kernel
// module; the unit that initialises last wins, and all arrays are equal.
void StoreKernelDependencies(const Id (&ids)[KERNEL_DEPENDENCY_COUNT]);
// The program's own list for the kernel module (the executable's module);
// once stored, the kernel units' lists no longer replace it.
void StoreApplicationDependencies(const Id* ids, Int count);

// A published object: recorded at static initialisation with kind object and
// flags 0, its Id released at exit.
class PublishedEntity
{
public:
	PublishedEntity(TranslationUnitEntity* unit, const Id& id);
	// A registry entry: the interned triple registry, ":", entry.
	PublishedEntity(TranslationUnitEntity* unit, const char* registry, const char* entry);
	~PublishedEntity();
	PublishedEntity(const PublishedEntity&) = delete;
	PublishedEntity& operator=(const PublishedEntity&) = delete;

	ObjectDeclaration _record{};
};

// The time-zone offsets in seconds that the date header of unit 3 defines.
inline constexpr Int REGISTER_TIME_ZONE_COUNT = 6;
extern Float64 registerTimeZoneOffsets[REGISTER_TIME_ZONE_COUNT];

} // namespace tarvo

// The four framework ids in their order, as constant Ids.
#define TARVO_KERNEL_DEPENDENCY_IDS                                                                                   \
	{                                                                                                                 \
		::tarvo::Id("net.tarvo.core.framework"), ::tarvo::Id("net.tarvo.tarvo.framework"),                             \
			::tarvo::Id("net.tarvo.system.framework"), ::tarvo::Id("net.tarvo.crypt.framework")                       \
	}

// The registration unit's record, first in its file.
#define TARVO_REGISTRATION_UNIT()                                                                                     \
	namespace                                                                                                         \
	{                                                                                                                 \
	constinit ::tarvo::TranslationUnitEntity PRIVATE_TARVO_UNIT{};                                                    \
	const ::tarvo::UnitRegistrar PRIVATE_TARVO_UNIT_REGISTRAR(&PRIVATE_TARVO_UNIT, &::tarvo::kernelModule, "register",  \
		::tarvo::EntityBase::FLAGS::GENERATED_UNIT);                                                                  \
	}
