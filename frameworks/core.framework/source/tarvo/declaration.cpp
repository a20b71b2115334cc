#include "tarvo/declaration.h"

#include "tarvo/debugoutput.h"

namespace tarvo
{

Bool CallCoreModuleInitializer(EntityBase* definition, const Id& declarationId, ErrorMarker& result)
{
	result = nullptr;
	const ModuleInitializer initializer = coreFrameworkModule.GetInitializer();
	TARVO_ASSERT_MESSAGE(initializer, "PRIVATE_TARVO_MODULE.GetInitializer()");
	if (!initializer)
		return false;
	result = initializer(definition, &declarationId);
	return true;
}

ErrorMarker ResolveDeclaration(EntityBase* definition, const Id& declarationId)
{
	ErrorMarker result;
	CallCoreModuleInitializer(definition, declarationId, result);
	return result;
}

void* Declaration::GetValue()
{
	std::atomic_ref<void*> value(_value);
	if (void* resolved = value.load(std::memory_order_acquire))
		return resolved;
	if (EntityBase* definition = GetDefinition())
	{
		ResolveDeclaration(definition, _id);
		return value.load(std::memory_order_acquire);
	}
	return nullptr;
}

} // namespace tarvo
