// The entries of the registry "tarvo.IoHandlers" and the reference type
// through which the core finds the handlers in it.
#include "implementation/io/iohandler.h"

#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/kernelmodule.h"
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

constexpr const char* REGISTRY = "tarvo.IoHandlers";
constexpr char REGISTRY_PREFIX[] = "tarvo.IoHandlers:";

// The strong reference to a const handler, as the registry's values hold it.
const DataType* HandlerValueType()
{
	const DataType* interfaceType = ioHandlerInterfaceDeclaration._interfaceType;
	return interfaceType ? GetDeclaredDataType(interfaceType) : nullptr;
}

// Drops the kept value and the entry id; also undoes a start that failed
// before the entry was added.
void DropEntry(IoHandlerEntry* entry)
{
	entry->_provider = nullptr;
	entry->_storage = nullptr;
	if (void* handler = std::exchange(entry->_handler, nullptr))
		ReleaseObjectRef(handler);
	entry->_scheme.Reset();
}

// Without the registry there is nothing to erase.
void StopEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<IoHandlerEntry*>(definition);
	if (ExtensionPoint* point = entry->_scheme.IsPopulated() ? FindExtensionPoint(Id(REGISTRY)) : nullptr)
		RemoveExtension(point, entry->_scheme);
	DropEntry(entry);
}

// The definition id's text after the registry id and the colon.
ErrorMarker InitEntryId(IoHandlerEntry* entry)
{
	constexpr Int PREFIX = Int(sizeof(REGISTRY_PREFIX)) - 1;
	const Id& id = entry->_id;
	const char* scheme = id.GetLength() > PREFIX ? id.GetCString() + PREFIX : "";
	if (!entry->_scheme.Init(scheme, id.IsCounted()))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return nullptr;
}

ObjectStart StartEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<IoHandlerEntry*>(definition);
	if (ErrorMarker error = InitEntryId(entry))
		return {error, Id()};
	const Result<void*> created = NewObjectOf(static_cast<ClassImpl*>(entry->_handlerClass.GetObject()));
	if (created._error)
	{
		DropEntry(entry);
		return {created._error, Id()};
	}
	entry->_handler = created._value;
	Data value;
	ErrorMarker error = value.Set(HandlerValueType(), &entry->_handler);
	if (!error && value.IsEmpty())
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	ExtensionPoint* point = error ? nullptr : FindExtensionPoint(Id(REGISTRY));
	if (!error && !point)
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	if (!error)
		error = AddExtension(point, entry->_scheme, value);
	if (error)
	{
		DropEntry(entry);
		return {error, Id()};
	}
	entry->_storage = &entry->_handler;
	entry->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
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
	return true;
}();

} // namespace

void DefineIoHandlerEntry(IoHandlerEntry& entry, const char* scheme, const char* handlerClassId, TranslationUnitEntity* unit)
{
	entry._start = &StartEntry;
	entry._stop = &StopEntry;
	DefineEntity(&entry, EntityBase::KIND::OBJECT, InternIdTriple(REGISTRY, ":", scheme), unit, unit ? unit->_id.GetCString() : "", 0);
	RegisterModuleDeclarationByName(&entry._handlerClass, EntityBase::KIND::OBJECT, handlerClassId, unit, 0);
}

} // namespace tarvo
