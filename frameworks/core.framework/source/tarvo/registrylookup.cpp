#include "tarvo/registrylookup.h"

#include <cstring>

#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/parametrictype.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

// Not declarations of the registration units; unresolved until registered.
constinit ObjectDeclaration ioHandlerReferenceType{};
constinit ObjectDeclaration streamConversionFactoryReferenceType{};

namespace internal
{
UInt (*extensionRegistryChanges)() = nullptr;
} // namespace internal

namespace
{

// Hashed once at build time, not at every lookup.
constexpr Id IO_HANDLERS_REGISTRY("tarvo.IoHandlers");
constexpr Id STREAM_CONVERSIONS_REGISTRY("tarvo.StreamConversions");

constexpr Int KEPT_TEXT_SIZE = 32;
constexpr Int KEPT_REFERENCES = 4;

// A reference found on this thread, with what it was found by: the
// registry's change count before the search, the registry, the reference
// type's declared object and the id (hash word and text copied: the
// caller's text may go). Chosen by the low bits of the id's hash.
struct KeptReference
{
	UInt _changes;
	const Id* _registry;
	const DataType* _declared;
	const void* _reference;
	UInt _hash;
	char _text[KEPT_TEXT_SIZE];
};

thread_local KeptReference keptReferences[KEPT_REFERENCES]{};

// Only ids of 1 to KEPT_TEXT_SIZE bytes are kept, so an equal hash word
// (which holds the length) leaves that many bytes to compare.
Bool IsKeptFor(const KeptReference& kept, const Id& registry, const Id& id)
{
	return kept._registry == &registry && kept._hash == id.GetHashCode() && memcmp(kept._text, id.GetCString(), size_t(id.GetLength())) == 0;
}

const void* FindRegisteredReference(const Id& registry, const Id& id, ObjectDeclaration& referenceType)
{
	UInt (*const changes)() = internal::extensionRegistryChanges;
	const UInt changesBefore = changes ? changes() : 0;
	KeptReference* const kept = changes ? &keptReferences[id.GetHashCode() & (KEPT_REFERENCES - 1)] : nullptr;
	// The type is read only where the search found a value, as below.
	if (kept && kept->_changes == changesBefore && IsKeptFor(*kept, registry, id) && kept->_declared == GetDeclaredType(referenceType))
		return kept->_reference;
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(registry);
	if (!point)
		return nullptr;
	const Data* value = extensionPointInterfaceTable.FindExtension(point, id);
	if (!value)
		return nullptr;
	const DataType* declared = GetDeclaredType(referenceType);
	const DataType* type = GetDeclaredDataType(declared);
	const void* reference = type ? value->GetTypedPtr(type) : nullptr;
	// Kept only where the value's own type answered, not the object it holds.
	const Int length = id.GetLength();
	if (kept && reference && value->GetType() == type && length > 0 && length <= KEPT_TEXT_SIZE)
	{
		*kept = {changesBefore, &registry, declared, reference, id.GetHashCode(), {}};
		memcpy(kept->_text, id.GetCString(), size_t(length));
	}
	return reference;
}

} // namespace

IoHandlerObject* const* FindIoHandler(const Id& id)
{
	return static_cast<IoHandlerObject* const*>(FindRegisteredReference(IO_HANDLERS_REGISTRY, id, ioHandlerReferenceType));
}

FactoryObject* const* FindStreamConversion(const Id& id)
{
	return static_cast<FactoryObject* const*>(FindRegisteredReference(STREAM_CONVERSIONS_REGISTRY, id, streamConversionFactoryReferenceType));
}

} // namespace tarvo
