/*
 * Gives each registry entry a start and a stop function that put one class instance into a
 * registry and take it out again. Defining an entry stores both functions and names it by registry
 * and entry id; starting it cuts the entry id back out of that name, creates the instance, wraps
 * it as a data value and adds it to the registry's extension point. One cleanup routine serves
 * both a failed start and a normal stop.
 */
#include "implementation/objectmodel/registryinstance.h"

#include <cstring>
#include <utility>

#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/data.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Drops the kept value and the entry id; also undoes a start that failed
// before the entry was added.
void DropEntry(RegistryInstanceEntry* entry)
{
	// Provider and storage are cleared before the release, so the entry no longer points at the
	// instance when its reference goes.
	entry->_provider = nullptr;
	entry->_storage = nullptr;
	if (void* instance = std::exchange(entry->_instance, nullptr))
		ReleaseObjectRef(instance);
	entry->_entryId.Reset();
}

// Without the registry there is nothing to erase.
void StopEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<RegistryInstanceEntry*>(definition);
	// The registered id is needed for the removal, so this has to run before DropEntry resets it.
	if (ExtensionPoint* point = entry->_entryId.IsPopulated() ? FindExtensionPoint(Id(entry->_registry)) : nullptr)
		RemoveExtension(point, entry->_entryId);
	DropEntry(entry);
}

// The definition id's text after the registry id and the colon.
ErrorMarker InitEntryId(RegistryInstanceEntry* entry)
{
	// For the registry "tarvo.IoHandlers" this is 16 + 1 = 17, the index of the first character
	// after the colon.
	const Int prefix = Int(strlen(entry->_registry)) + 1;
	const Id& id = entry->_id;
	const char* text = id.GetLength() > prefix ? id.GetCString() + prefix : "";
	if (!entry->_entryId.Init(text, id.IsCounted()))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return nullptr;
}

ObjectStart StartEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<RegistryInstanceEntry*>(definition);
	if (ErrorMarker error = InitEntryId(entry))
		return {error, Id()};
	const Result<void*> created = NewObjectOf(static_cast<ClassImpl*>(entry->_class.GetObject()));
	if (created._error)
	{
		DropEntry(entry);
		return {created._error, Id()};
	}
	entry->_instance = created._value;
	Data value;
	// The address of the pointer is passed, because the registry's value is the reference itself.
	ErrorMarker error = value.Set(entry->_valueType(), &entry->_instance);
	if (!error && value.IsEmpty())
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	ExtensionPoint* point = error ? nullptr : FindExtensionPoint(Id(entry->_registry));
	if (!error && !point)
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	if (!error)
		error = AddExtension(point, entry->_entryId, value);
	if (error)
	{
		DropEntry(entry);
		return {error, Id()};
	}
	// Storage and provider are set only once the registry has accepted the value, so a failed
	// start never exposes the instance.
	entry->_storage = &entry->_instance;
	entry->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

} // namespace

void DefineRegistryInstanceEntry(RegistryInstanceEntry& entry, const char* registry, const char* entryId, const char* classId,
	const DataType* (*valueType)(), TranslationUnitEntity* unit)
{
	// The pointer is kept as it is and read again at start and stop, so the text must outlive the
	// entry.
	entry._registry = registry;
	entry._valueType = valueType;
	entry._start = &StartEntry;
	entry._stop = &StopEntry;
	DefineEntity(&entry, EntityBase::KIND::OBJECT, InternIdTriple(registry, ":", entryId), unit, unit ? unit->_id.GetCString() : "", 0);
	RegisterModuleDeclarationByName(&entry._class, EntityBase::KIND::OBJECT, classId, unit, 0);
}

} // namespace tarvo
