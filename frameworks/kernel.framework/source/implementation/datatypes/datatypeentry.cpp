/*
 * Ties a static record to a registry entry. Starting prepares and registers the record before
 * publishing it, and stopping withdraws it in the reverse order; a failed start returns its error
 * with nothing published.
 */
#include "implementation/datatypes/datatypeentry.h"

#include "tarvo/datatypedeclarations.h"
#include "tarvo/objectbase.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

constexpr const char* REGISTRY = "tarvo.DataTypes";

ObjectStart StartEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<DataTypeEntry*>(definition);
	if (entry->_get)
		if (ErrorMarker error = entry->_get(entry->_record))
			return {error, Id()};
	if (ErrorMarker error = RegisterDataType(entry->_record))
		return {error, Id()};
	// Points to the entry's field, not to the record, so the entry must stay in place while
	// started.
	entry->_storage = &entry->_record;
	entry->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

void StopEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<DataTypeEntry*>(definition);
	entry->_provider = nullptr;
	entry->_storage = nullptr;
	// Without a registry the removal is skipped and the release still happens. The id is read
	// before the record's data goes.
	if (ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(REGISTRY)))
		extensionPointInterfaceTable.RemoveExtension(point, entry->_record->GetId());
	entry->_record->ReleaseOwnedData();
	// What the get callback lent the record belongs to the library's caches.
	if (entry->_get)
	{
		entry->_record->_underlying = nullptr;
		entry->_record->_members = nullptr;
	}
}

} // namespace

void DefineDataTypeEntry(DataTypeEntry* entry, DataType* record, TranslationUnitEntity* unit, const char* sourcePath)
{
	entry->_record = record;
	entry->_start = &StartEntry;
	entry->_stop = &StopEntry;
	DefineEntity(entry, EntityBase::KIND::OBJECT, InternIdTriple(REGISTRY, ":", record->GetId().GetCString()), unit, sourcePath, 0);
}

} // namespace tarvo
