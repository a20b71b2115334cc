/*
 * Keeps the kernel module's dependency list and publishes objects as declarations of a unit. The
 * dependency arrays are referred to, not copied, so they must outlive their use by the module.
 */
#include "implementation/objectmodel/kernelregistration.h"

#include "implementation/kernelmodule.h"

namespace tarvo
{

Float64 registerTimeZoneOffsets[REGISTER_TIME_ZONE_COUNT];

namespace
{
Bool applicationDependencies = false;
} // namespace

void StoreKernelDependencies(const Id (&ids)[KERNEL_DEPENDENCY_COUNT])
{
	// The flag makes the order of the calls irrelevant: an application list stored first is kept,
	// one stored later replaces the kernel's.
	if (!applicationDependencies)
		kernelModule._dependencies = {ids, KERNEL_DEPENDENCY_COUNT};
}

void StoreApplicationDependencies(const Id* ids, Int count)
{
	applicationDependencies = true;
	kernelModule._dependencies = {ids, count};
}

PublishedEntity::PublishedEntity(TranslationUnitEntity* unit, const Id& id)
{
	RegisterModuleDeclaration(&_record, EntityBase::KIND::OBJECT, id, unit, 0);
}

PublishedEntity::PublishedEntity(TranslationUnitEntity* unit, const char* registry, const char* entry) :
	PublishedEntity(unit, InternIdTriple(registry, ":", entry))
{
}

PublishedEntity::~PublishedEntity()
{
	ReleaseDeclarationId(&_record);
}

} // namespace tarvo
