#include "tarvo/registrylookup.h"

#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/parametrictype.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

// Not declarations of the registration units; unresolved until registered.
constinit ObjectDeclaration ioHandlerReferenceType{};
constinit ObjectDeclaration streamConversionFactoryReferenceType{};

namespace
{

// Hashed once at build time, not at every lookup.
constexpr Id IO_HANDLERS_REGISTRY("tarvo.IoHandlers");
constexpr Id STREAM_CONVERSIONS_REGISTRY("tarvo.StreamConversions");

const void* FindRegisteredReference(const Id& registry, const Id& id, ObjectDeclaration& referenceType)
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(registry);
	if (!point)
		return nullptr;
	const Data* value = extensionPointInterfaceTable.FindExtension(point, id);
	if (!value)
		return nullptr;
	const DataType* type = GetDeclaredDataType(GetDeclaredType(referenceType));
	return type ? value->GetTypedPtr(type) : nullptr;
}

} // namespace

IoHandlerObject* const* FindIoHandler(const Id& id)
{
	return static_cast<IoHandlerObject* const*>(FindRegisteredReference(IO_HANDLERS_REGISTRY, id, ioHandlerReferenceType));
}

FactoryObject* const* FindStreamConversion(const Id& id)
{
	return static_cast<FactoryObject* const*>(FindRegisteredReference(STREAM_CONVERSIONS_REGISTRY, id, streamConversionFactoryReferenceType));
}

} // namespace tarvo
