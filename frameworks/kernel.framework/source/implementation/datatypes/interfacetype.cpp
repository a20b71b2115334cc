/*
 * Builds the data type records of interfaces and supplies the operations of their references.
 * BuildInterfaceType does the common work, and the plain and service builders differ only in the
 * fill function they pass to it. That function enters its operations first, then the defaults
 * complete the table, and only then is the record registered. Service references count nothing,
 * refuse comparisons and default values, and print their id and address.
 */
#include "implementation/datatypes/interfacetype.h"

#include "implementation/datatypes/refusedcomparisons.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/numbertexts.h"
#include "tarvo/texterrors.h"
#include "tarvo/textresult.h"
#include "tarvo/valuekind.h"

namespace tarvo
{

void BuildInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation, void (*fill)(DataTypeOperations& operations))
{
	type->_id = id;
	type->_size = 1;
	type->_alignment = 1;
	type->_flags = VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE;
	type->_members = implementation;
	// Must run before InstallDefaultOperations, so that the defaults find the interface's own
	// operations already in place.
	if (fill)
		fill(type->_operations);
	type->InstallDefaultOperations();
	// The type is built either way; unregistered it is only not found by id, and the thread holds the error.
	static_cast<void>(RegisterDataType(type));
}

String*& InterfaceObjectToString(String*& out, const DataType* type, const void* value, const FormatStatement* const*)
{
	// The 32 extra bytes cover what follows the type's text: a blank, "0x", 16 hex digits and the
	// terminating zero, 20 in all.
	char text[Id::MAX_LENGTH + 32];
	// The value is a slot holding the object's address, so the address printed is the object's and
	// not the slot's.
	FormatToBuffer(text, sizeof(text), "%s 0x%016llX", GetTypeText(type),
		static_cast<unsigned long long>(reinterpret_cast<UInt>(*static_cast<const void* const*>(value))));
	return SetStringFromText(out, text);
}

void BuildPlainInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, nullptr);
}

String*& ServiceReferenceToString(String*& out, const DataType* type, const void* value, const FormatStatement* const*)
{
	return FormatIdAtAddress(out, type->GetId(), *static_cast<const void* const*>(value));
}

namespace
{

void NoReference(const DataType*, const void*)
{
}

void FillUncountedServiceOperations(DataTypeOperations& operations)
{
	CountNoReferences(operations);
	FillServiceOperations(operations);
}

} // namespace

void CountNoReferences(DataTypeOperations& operations)
{
	operations.AddReference = &NoReference;
	// Both operations are replaced together; counting on one side only would unbalance the
	// references.
	operations.RemoveReference = &NoReference;
}

CreatedValue RefuseDefaultValue(const DataType*)
{
	return {CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr), nullptr};
}

void FillServiceOperations(DataTypeOperations& operations)
{
	RefuseComparisons(operations);
	operations.Create = &RefuseDefaultValue;
	operations.ToString = &ServiceReferenceToString;
}

void BuildServiceInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillUncountedServiceOperations);
}

} // namespace tarvo
