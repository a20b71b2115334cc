/*
 * Turns a ClassDefinition into a live class and back. DefineClass fills the record and installs
 * the start and stop callbacks. The start builds the class through BuildDefinedClass, keeps the
 * resulting reference in _class and files the class as an extension; the stop withdraws the entry
 * and then gives the reference back.
 */
#include "tarvo/classdefinition.h"

#include "tarvo/baseref.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

ObjectStart StartClassDefinition(ObjectDefinition* entity)
{
	auto* definition = static_cast<ClassDefinition*>(entity);
	const Result<ClassImpl*> built = BuildDefinedClass(*definition);
	if (built._error)
		return {built._error, {}};
	definition->_class = built._value;
	definition->_provider = &STORAGE_SLOT_PROVIDER;
	// Null without an error still counts as a successful start: nothing is registered, and the
	// stop later returns early because _class is null.
	if (built._value)
		RegisterClassEntry(definition->_component, built._value, 0);
	return {nullptr, {}};
}

void StopClassDefinition(ObjectDefinition* entity)
{
	auto* definition = static_cast<ClassDefinition*>(entity);
	ClassImpl* cls = definition->_class;
	// Cleared before the release, so a repeated stop finds null and cannot release the reference
	// twice.
	definition->_class = nullptr;
	if (!cls)
		return;
	// Removing an extension cannot fail.
	static_cast<void>(UnregisterClassEntry(definition->_component));
	// Balances the AddReference in BuildDefinedClass. It comes last so that this reference still
	// holds the class while its entry is being removed.
	ReleaseClassRef(cls);
}

} // namespace

void DefineClass(ClassDefinition& definition, const char* id, TranslationUnitEntity* unit, Int32 kind, const ComponentDescriptor* component,
	ObjectDeclaration* superClass, const SourceLocation* recordLocation)
{
	definition._classKind = kind;
	definition._component = component;
	definition._superClass = superClass;
	definition._class = nullptr;
	definition._recordLocation = recordLocation;
	definition._nextSuperClass = nullptr;
	definition._start = &StartClassDefinition;
	definition._stop = &StopClassDefinition;
	// The storage is the address of _class, so it yields null before the start and after the stop.
	definition._storage = &definition._class;
	DefineEntity(&definition, EntityBase::KIND::OBJECT, Id(id), unit, unit ? unit->_id.GetCString() : "", 0);
}

Result<ClassImpl*> BuildDefinedClass(const ClassDefinition& definition)
{
	ClassImpl* cls = classInterfaceTable.Alloc(definition._id, definition._classKind);
	if (!cls)
	{
		const SourceLocation* location = definition._recordLocation ? definition._recordLocation : TARVO_SOURCE_LOCATION;
		return {CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY), nullptr};
	}
	// This reference passes to the caller on success, so each failing or empty exit below has to
	// release it. The later steps run only while error is null, which keeps the first error.
	AddReference(cls);
	ErrorMarker error = nullptr;
	if (definition._superClass)
		error = classInterfaceTable.AddSuperClass(cls, static_cast<ClassImpl*>(definition._superClass->GetObject()));
	if (!error && definition._nextSuperClass)
		error = classInterfaceTable.AddSuperClass(cls, static_cast<ClassImpl*>(definition._nextSuperClass->GetObject()));
	// A class someone finalised empty takes no components: it yields no class.
	if (!error && classInterfaceTable.IsFinalizedEmpty(cls))
	{
		ReleaseClassRef(cls);
		return {nullptr, nullptr};
	}
	if (!error)
		error = classInterfaceTable.AddComponent(cls, definition._component)._error;
	if (!error)
		error = classInterfaceTable.Finalize(cls);
	if (error)
	{
		ReleaseClassRef(cls);
		return {error, nullptr};
	}
	return {nullptr, cls};
}

} // namespace tarvo
