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

const void* FindRegisteredReference(const char* registry, const Id& id, ObjectDeclaration& referenceType)
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(registry));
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
	return static_cast<IoHandlerObject* const*>(FindRegisteredReference("tarvo.IoHandlers", id, ioHandlerReferenceType));
}

FactoryObject* const* FindStreamConversion(const Id& id)
{
	return static_cast<FactoryObject* const*>(FindRegisteredReference("tarvo.StreamConversions", id, streamConversionFactoryReferenceType));
}

} // namespace tarvo
