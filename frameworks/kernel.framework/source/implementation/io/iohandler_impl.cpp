// The entries of the registry "tarvo.IoHandlers" and the reference type
// through which the core finds the handlers in it.
#include "implementation/io/iohandler.h"

#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/parametrictype.h"
#include "tarvo/registrylookup.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The strong reference to a const handler, as the registry's values hold it.
const DataType* HandlerValueType()
{
	const DataType* interfaceType = ioHandlerInterfaceDeclaration._interfaceType;
	return interfaceType ? GetDeclaredDataType(interfaceType) : nullptr;
}

// The core's declaration of the handlers' reference type resolves to this
// definition: its object is the reference type of "tarvo.IoHandlerInterface#1".
constexpr const char* REFERENCE_TYPE_ID = "net.tarvo.io.IoHandlerReferenceType";

struct ReferenceTypeDefinition : ObjectDefinition
{
	const DataType* _type;
};

constinit ReferenceTypeDefinition referenceType{};

ObjectStart StartReferenceType(ObjectDefinition* definition)
{
	auto* self = static_cast<ReferenceTypeDefinition*>(definition);
	self->_type = ioHandlerInterfaceDeclaration._interfaceType;
	if (!self->_type)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), Id()};
	self->_storage = &self->_type;
	self->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

void StopReferenceType(ObjectDefinition* definition)
{
	auto* self = static_cast<ReferenceTypeDefinition*>(definition);
	self->_provider = nullptr;
	self->_storage = nullptr;
	self->_type = nullptr;
}

const bool defined = [] {
	referenceType._start = &StartReferenceType;
	referenceType._stop = &StopReferenceType;
	DefineEntity(&referenceType, EntityBase::KIND::OBJECT, Id(REFERENCE_TYPE_ID), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);
	RegisterModuleDeclarationByName(&ioHandlerReferenceType, EntityBase::KIND::OBJECT, REFERENCE_TYPE_ID, &PRIVATE_TARVO_UNIT, 0);
	// The core beside this kernel finds handlers again without searching
	// while the registry stays unchanged.
	internal::extensionRegistryChanges = &GetExtensionRegistryChanges;
	return true;
}();

} // namespace

void DefineIoHandlerEntry(IoHandlerEntry& entry, const char* scheme, const char* handlerClassId, TranslationUnitEntity* unit)
{
	DefineRegistryInstanceEntry(entry, "tarvo.IoHandlers", scheme, handlerClassId, &HandlerValueType, unit);
}

} // namespace tarvo
