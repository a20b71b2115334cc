/*
 * Lets an interface's reference type be published as an object definition. Defining stores the
 * interface and the callbacks and registers definition and declaration under one id; starting
 * fetches the type and points the storage at it, and stopping clears both.
 */
#include "implementation/objectmodel/interfacereferencetype.h"

#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

ObjectStart StartReferenceType(ObjectDefinition* entity)
{
	auto* definition = static_cast<InterfaceReferenceTypeDefinition*>(entity);
	definition->_type = definition->_interface->_interfaceType;
	// Failing here leaves storage and provider untouched, so no one is handed a null type through
	// them.
	if (!definition->_type)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), Id()};
	definition->_storage = &definition->_type;
	definition->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

void StopReferenceType(ObjectDefinition* entity)
{
	auto* definition = static_cast<InterfaceReferenceTypeDefinition*>(entity);
	definition->_provider = nullptr;
	definition->_storage = nullptr;
	definition->_type = nullptr;
}

} // namespace

void DefineInterfaceReferenceType(InterfaceReferenceTypeDefinition& definition, const char* id, const ObjectInterfaceDeclaration& interface,
	ObjectDeclaration& declaration, TranslationUnitEntity* unit)
{
	// These fields are filled before DefineEntity makes the definition known, because starting
	// reads _interface.
	definition._interface = &interface;
	definition._start = &StartReferenceType;
	definition._stop = &StopReferenceType;
	DefineEntity(&definition, EntityBase::KIND::OBJECT, Id(id), unit, unit ? unit->_id.GetCString() : "", 0);
	RegisterModuleDeclarationByName(&declaration, EntityBase::KIND::OBJECT, id, unit, 0);
}

} // namespace tarvo
