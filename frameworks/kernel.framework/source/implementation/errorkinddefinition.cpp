/*
 * Registers the component, class and prototype object of an error kind and runs the prototype's
 * life. `DefineErrorKind` ties the three together by address and by id and installs the start and
 * stop handlers. When the prototype's entity starts, its handler resolves the class through the
 * declaration, creates one object and keeps it in the definition, from where the provider hands it
 * out. The stop handler gives that reference back.
 */
#include "implementation/errorkinddefinition.h"

#include "implementation/classbuild.h"
#include "implementation/classimpl.h"
#include "implementation/entityhandlers.h"
#include "tarvo/baseref.h"
#include "tarvo/system.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

void** PrototypeSlot(void* storage)
{
	// `DefineErrorKind` sets the storage to the address of `_prototype`, so the field itself is
	// the slot and a cast is enough.
	return static_cast<void**>(storage);
}

constexpr ObjectProvider prototypeProvider{&PrototypeSlot};

ObjectStart StartPrototype(ObjectDefinition* entity)
{
	// The cast holds because this handler is installed only by `DefineErrorKind`, on a
	// `PrototypeDefinition`.
	auto* definition = static_cast<PrototypeDefinition*>(entity);
	auto* cls = static_cast<ClassImpl*>(definition->_classDeclaration.GetObject());
	if (!cls)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), {}};
	Result<void*> created{};
	classInterfaceTable.Create(created, cls);
	if (created._error)
		return {created._error, {}};
	// The reference from the creation moves into the field without another being added. Both
	// failures return earlier, so a failed start writes neither the prototype nor the provider.
	definition->_prototype = created._value;
	definition->_provider = &prototypeProvider;
	return {nullptr, {}};
}

void StopPrototype(ObjectDefinition* entity)
{
	ReleaseHeldObject(&static_cast<PrototypeDefinition*>(entity)->_prototype);
}

} // namespace

void ReferenceErrorUnitBases(ErrorUnitReferences& references, TranslationUnitEntity* unit)
{
	ReferenceInterface(&references._classInterface, "tarvo.ClassInterface#1", unit, "tarvo/objectbase", nullptr, false);
	ReferenceComponent(&references._objectImpl, "net.tarvo.core.impl.Object.ObjectImpl", "tarvo/objectbase", unit, false);
	ReferenceInterface(&references._object, "tarvo.Object#1", unit, "tarvo/objectbase", nullptr, false);
	// Set after the call, so that this kind is the one that stays, whatever the call has stored.
	references._object._kind = EntityReference::KIND(EntityBase::KIND::VIRTUAL_INTERFACE);
	ReferenceInterface(&references._error, "tarvo.ErrorInterface#1", unit, "tarvo/errorbase", nullptr, false);
	references._error._kind = EntityReference::KIND(EntityBase::KIND::VIRTUAL_INTERFACE);
}

void DeclareErrorSuperclass(ErrorSuperclass& superclass, TranslationUnitEntity* unit)
{
	ReferenceObject(&superclass._reference, unit, "tarvo.ErrorObjectClass", "tarvo/errorbase", false);
	RegisterModuleDeclarationByName(&superclass._declaration, EntityBase::KIND::OBJECT, "tarvo.ErrorObjectClass", unit, 0);
}

void DefineErrorKind(ErrorKindDefinition& kind, const char* objectId, const char* componentId, ErrorSuperclass& superclass,
	TranslationUnitEntity* unit)
{
	// The class keeps to the same id as its component, and the prototype's class declaration below
	// is registered under that id too; only the prototype object has an id of its own. Addresses
	// inside `kind` and `superclass` are passed on, so both should have static lifetime.
	DefineComponent(kind._component, componentId, unit, 0);
	DefineClass(kind._class, componentId, unit, CLASSKIND::CLASS, &kind._component, &superclass._declaration);
	PrototypeDefinition& prototype = kind._prototype;
	prototype._start = &StartPrototype;
	prototype._stop = &StopPrototype;
	prototype._prototype = nullptr;
	prototype._storage = &prototype._prototype;
	DefineEntity(&prototype, EntityBase::KIND::OBJECT, Id(objectId), unit, unit ? unit->_id.GetCString() : "", 0);
	RegisterModuleDeclarationByName(&prototype._classDeclaration, EntityBase::KIND::OBJECT, componentId, unit, 0);
}

} // namespace tarvo
