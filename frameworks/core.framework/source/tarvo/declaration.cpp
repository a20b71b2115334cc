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
	// Without an initializer the result stays null and the declaration unresolved.
	static_cast<void>(CallCoreModuleInitializer(definition, declarationId, result));
	return result;
}

void* Declaration::GetValue()
{
	std::atomic_ref<void*> value(_value);
	if (void* resolved = value.load(std::memory_order_acquire))
		return resolved;
	if (EntityBase* definition = GetDefinition())
	{
		// A failed resolution leaves the value null, which is read next.
		static_cast<void>(ResolveDeclaration(definition, _id));
		return value.load(std::memory_order_acquire);
	}
	return nullptr;
}

} // namespace tarvo
