/*
 * Registers a document format's factory with an extension point while its entry is started, and
 * defines the class whose objects such a factory makes. DefineFormatClass sets up the class and
 * its entry. The entry's start wraps the creation function in a factory and adds it under the
 * format's name; its stop removes the factory and then releases it. The entry's _factory field
 * links the two: it is set only while the entry holds a reference.
 */
#include "implementation/documents/formatfactoryentry.h"

#include <utility>

#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/factory_impl.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/delegatebase.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/factory.h"
#include "tarvo/parametrictype.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

void DropFactory(FormatFactoryEntry* entry)
{
	// Provider and storage are cleared before the release, so the entry no longer leads to the
	// factory when its reference goes. The exchange leaves _factory null, which makes a second
	// call do nothing.
	entry->_provider = nullptr;
	entry->_storage = nullptr;
	if (void* factory = std::exchange(entry->_factory, nullptr))
		ReleaseObjectRef(factory);
}

ObjectStart StartFormatFactoryEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<FormatFactoryEntry*>(definition);
	DelegateBase delegate;
	// The creation function travels as the delegate's first payload and becomes what the factory
	// calls.
	delegate._payload[0] = entry->_create;
	Result<void*> made{nullptr, nullptr};
	CreateFactory(made, std::move(delegate), nullptr);
	if (made._error)
		return {made._error, Id()};
	entry->_factory = made._value;
	const DataType* interfaceType = factoryInterfaceDeclaration._interfaceType;
	Data value;
	ErrorMarker error = value.Set(interfaceType ? GetDeclaredDataType(interfaceType) : nullptr, &entry->_factory);
	// A value that stays empty without an error counts as a failure too, so no empty value is
	// registered.
	if (!error && value.IsEmpty())
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	ExtensionPoint* point = error ? nullptr : FindExtensionPoint(Id(entry->_registry));
	if (!error && !point)
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	if (!error)
		error = AddExtension(point, Id(entry->_format), value);
	// Each failure after the factory was made ends here, so a failed start leaves no reference
	// behind.
	if (error)
	{
		DropFactory(entry);
		return {error, Id()};
	}
	// The factory is published only after its registration. The storage is the address of the
	// entry's own field, so the entry must not move while it is started.
	entry->_storage = &entry->_factory;
	entry->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

void StopFormatFactoryEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<FormatFactoryEntry*>(definition);
	// A null _factory means that the start failed or never ran, so there is nothing to remove. The
	// extension goes before the entry's reference is dropped.
	if (entry->_factory)
		if (ExtensionPoint* point = FindExtensionPoint(Id(entry->_registry)))
			RemoveExtension(point, Id(entry->_format));
	DropFactory(entry);
}

// Defines the entity "registry:format" of the unit with its start and stop.
void DefineFormatFactoryEntry(FormatFactoryEntry& entry, const char* registry, const char* format, void* create, TranslationUnitEntity* unit,
	const char* unitPath)
{
	// The start and stop functions read these fields, so they are filled before the entity is
	// defined. The two names are kept as pointers and must live as long as the entry.
	entry._create = create;
	entry._registry = registry;
	entry._format = format;
	entry._start = &StartFormatFactoryEntry;
	entry._stop = &StopFormatFactoryEntry;
	DefineEntity(&entry, EntityBase::KIND::OBJECT, InternIdTriple(registry, ":", format), unit, unitPath, 0);
}

} // namespace

Result<void*> NewFormatObject(const void* cls, ErrorMarker (*setUp)(void* object, const void* argument), const void* argument)
{
	if (!cls)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
	const Result<void*> made = NewObjectOf(static_cast<ClassImpl*>(const_cast<void*>(cls)));
	if (made._error)
		return made;
	// The object is handed out only after setUp succeeded; its reference then belongs to the
	// caller.
	if (const ErrorMarker error = setUp(made._value, argument))
	{
		ReleaseObjectRef(made._value);
		return {error, nullptr};
	}
	return made;
}

void DefineFormatClass(FormatClass& definition, const char* classId, const ComponentDescriptor* component, const char* serializeClassId,
	const char* registry, const char* format, void* create, TranslationUnitEntity* unit, const char* unitPath, const SourceLocation* location)
{
	RegisterModuleDeclarationByName(&definition._dictionarySuperclass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_CLASS_ID, unit, 0);
	RegisterModuleDeclarationByName(&definition._serializeSuperclass, EntityBase::KIND::OBJECT, serializeClassId, unit, 0);
	DefineClass(definition._class, classId, unit, CLASSKIND::CLASS, component, &definition._dictionarySuperclass, location);
	// DefineClass takes one superclass; the serializer class is linked behind it as the next one.
	definition._class._nextSuperClass = &definition._serializeSuperclass;
	DefineFormatFactoryEntry(definition._factoryEntry, registry, format, create, unit, unitPath);
}

} // namespace tarvo
