/*
 * Registers the three entities of an error kind and manages the prototype its errors are cloned
 * from. `DefineErrorKind` links component, class and prototype definition and picks the interface
 * for holding the prototype. On start, the class is resolved, one object is created, and a `Data`
 * value takes it under the copy-on-write reference type of that interface; the provider then hands
 * out the pointer inside the value. On stop the value is emptied, which must happen while its type
 * still exists.
 */
#include "implementation/errors/errorkinddefinition.h"

#include "implementation/objectmodel/classbuild.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "tarvo/baseref.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/parametrictype.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

void** PrototypeSlot(void* storage)
{
	// The storage is the address of the definition's `_value`, set in `DefineErrorKind`; the
	// object pointer lies inside that value, hence the extra step.
	return static_cast<Data*>(storage)->GetBox();
}

constexpr ObjectProvider prototypeProvider{&PrototypeSlot};

// Gives `TakeObject` a plain function to store as the way to release the object.
void ReleasePrototype(void* object)
{
	ReleaseObjectRef(object);
}

ObjectStart StartPrototype(ObjectDefinition* entity)
{
	auto* definition = static_cast<PrototypeDefinition*>(entity);
	auto* cls = static_cast<ClassImpl*>(definition->_classDeclaration.GetObject());
	if (!cls)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), {}};
	Result<void*> created{};
	classInterfaceTable.Create(created, cls);
	if (created._error)
		return {created._error, {}};
	// Looked up at start rather than at definition, since the interface's type is not yet needed,
	// or certain to exist, during static initialisation.
	const DataType* interfaceType = definition->_interface->_interfaceType;
	const DataType* valueType = interfaceType ? GetCOWReferenceType(interfaceType) : nullptr;
	if (!valueType)
	{
		// No value owns the new object yet, so this path must release it itself or it would leak.
		ReleaseObjectRef(created._value);
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT), {}};
	}
	// The value takes over the reference from the creation, so none is added or released here. The
	// provider is set last, when there is an object to hand out.
	definition->_value.TakeObject(valueType, created._value, &ReleasePrototype);
	definition->_provider = &prototypeProvider;
	return {nullptr, {}};
}

void StopPrototype(ObjectDefinition* entity)
{
	static_cast<PrototypeDefinition*>(entity)->_value.Reset();
}

} // namespace

void ReferenceErrorUnitBases(ErrorUnitReferences& references, TranslationUnitEntity* unit)
{
	ReferenceInterface(&references._classInterface, "tarvo.ClassInterface#1", unit, "tarvo/objectbase", nullptr, false);
	ReferenceComponent(&references._objectImpl, "net.tarvo.core.impl.Object.ObjectImpl", "tarvo/objectbase", unit, false);
	ReferenceInterface(&references._object, "tarvo.Object#1", unit, "tarvo/objectbase", nullptr, false);
	// Overrides the kind after the call, so that the reference ends up naming a virtual interface.
	references._object._kind = EntityReference::KIND(EntityBase::KIND::VIRTUAL_INTERFACE);
	ReferenceInterface(&references._error, "tarvo.ErrorInterface#1", unit, "tarvo/errorbase", nullptr, false);
	references._error._kind = EntityReference::KIND(EntityBase::KIND::VIRTUAL_INTERFACE);
	// `StartPrototype` asks for a copy-on-write reference type and the value keeps it until the
	// stop, so the unit depends on these two for as long as it runs.
	ReferenceObject(&references._cowReferenceType, unit, "tarvo.ParametricTypes:COWReference", "tarvo/parametric_type", false);
	ReferenceInterface(&references._dataTypeLib, "tarvo.DataTypeLib#1", unit, "tarvo/datatypelib", nullptr, false);
}

void DeclareErrorSuperclass(ErrorSuperclass& superclass, TranslationUnitEntity* unit)
{
	ReferenceObject(&superclass._reference, unit, "tarvo.ErrorObjectClass", "tarvo/errorbase", false);
	RegisterModuleDeclarationByName(&superclass._declaration, EntityBase::KIND::OBJECT, "tarvo.ErrorObjectClass", unit, 0);
}

void DefineErrorKind(ErrorKindDefinition& kind, const char* objectId, const char* componentId, ErrorSuperclass& superclass,
	TranslationUnitEntity* unit)
{
	DefineComponent(kind._component, componentId, unit, 0);
	DefineClass(kind._class, componentId, unit, CLASSKIND::CLASS, &kind._component, &superclass._declaration);
	PrototypeDefinition& prototype = kind._prototype;
	prototype._start = &StartPrototype;
	prototype._stop = &StopPrototype;
	const ComponentDefinition& component = kind._component;
	// Reads the component, so the caller must have set its interfaces before. For the nullptr
	// kind, with two interfaces, this picks the first.
	prototype._interface = component._interfaceCount > 0 ? component._interfaces[0] : &errorInterfaceDeclaration;
	// Points into the definition itself, which therefore must not move once registered.
	prototype._storage = &prototype._value;
	DefineEntity(&prototype, EntityBase::KIND::OBJECT, Id(objectId), unit, unit ? unit->_id.GetCString() : "", 0);
	// The same id as given to `DefineClass` above; this is how the start handler finds the class.
	RegisterModuleDeclarationByName(&prototype._classDeclaration, EntityBase::KIND::OBJECT, componentId, unit, 0);
}

} // namespace tarvo
