/*
 * The unit turns a creation function into a factory that lives between the start and the stop of
 * its object definition. Defining stores the function and the two callbacks; the start callback
 * wraps the function in a delegate and creates the factory from it, and the stop callback releases
 * it.
 */
#include "implementation/io/iofactoryobject.h"

#include <utility>

#include "tarvo/baseref.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/delegatebase.h"

namespace tarvo
{

namespace
{

ObjectStart StartFactoryObject(ObjectDefinition* definition)
{
	auto* self = static_cast<FactoryObjectDefinition*>(definition);
	DelegateBase delegate;
	delegate._payload[0] = self->_function;
	Result<void*> made{nullptr, nullptr};
	factoryFactoryTable.CreateFactory(made, std::move(delegate), nullptr);
	// Returns before any field is set, so a failed start publishes no factory.
	if (made._error)
		return {made._error, Id()};
	self->_factory = made._value;
	// Points into the definition itself, so the definition must not be moved or copied while
	// started.
	self->_storage = &self->_factory;
	self->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

void StopFactoryObject(ObjectDefinition* definition)
{
	auto* self = static_cast<FactoryObjectDefinition*>(definition);
	// Provider and storage are cleared before the release, so the definition no longer leads to a
	// factory that is being destroyed.
	self->_provider = nullptr;
	self->_storage = nullptr;
	if (void* factory = std::exchange(self->_factory, nullptr))
		ReleaseObjectRef(factory);
}

} // namespace

void DefineFactoryObject(FactoryObjectDefinition& definition, const char* id, void* function, TranslationUnitEntity* unit, const char* sourcePath)
{
	definition._function = function;
	definition._start = &StartFactoryObject;
	definition._stop = &StopFactoryObject;
	DefineEntity(&definition, EntityBase::KIND::OBJECT, Id(id), unit, sourcePath, 0);
}

} // namespace tarvo
