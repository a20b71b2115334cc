/*
 * Ties dependencies and published objects to the kernel's registration. A PublishedEntity
 * registers its record when constructed and releases the declaration's id when destroyed; registry
 * "a" and entry "b" give the id "a:b".
 */
#include "implementation/kernelregistration.h"

#include "implementation/kernelmodule.h"

namespace tarvo
{

Float64 registerTimeZoneOffsets[REGISTER_TIME_ZONE_COUNT];

void StoreKernelDependencies(const Id (&ids)[KERNEL_DEPENDENCY_COUNT])
{
	kernelModule._dependencies = {ids, KERNEL_DEPENDENCY_COUNT};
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
