// The data type an implementation gives to references of its interface: the
// record the kernel hands to every binding, from which the reference forms
// (strong, copy-on-write, ...) are derived.
#pragma once

#include "tarvo/baseref.h"
#include "tarvo/datatype.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

// Fills type as the reference type of the implementation's interface (one
// byte, the implementation as member description), sets the operations that
// fill gives (null: none; the core's defaults fill the rest) and registers it.
void BuildInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation, void (*fill)(DataTypeOperations& operations));

// The builder of an interface whose references need no operations of their own.
void BuildPlainInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation);

// The text of a reference: the type's id and the object's address.
String*& InterfaceObjectToString(String*& out, const DataType* type, const void* value, const FormatStatement* const* format);

// References that count nothing: the object they name is static.
void CountNoReferences(DataTypeOperations& operations);
// A default value is refused with a FunctionNotImplemented error.
CreatedValue RefuseDefaultValue(const DataType* type);

// The text of a service's reference: the interface id, "@" and the address.
String*& ServiceReferenceToString(String*& out, const DataType* type, const void* value, const FormatStatement* const* format);

// Operations of a service interface's references: no comparisons, no default
// value (FunctionNotImplemented), the text of ServiceReferenceToString.
void FillServiceOperations(DataTypeOperations& operations);

// The builder of a service interface whose references name one static
// object and count nothing.
void BuildServiceInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation);

// References that count the object they name (a value is the object's
// address, null names nothing); the last one hands it to DESTROY.
template <typename OBJECT, void (*DESTROY)(OBJECT*)>
void CountObjectReferences(DataTypeOperations& operations)
{
	operations.AddReference = [](const DataType*, const void* value) {
		if (OBJECT* object = *static_cast<OBJECT* const*>(value))
			AddReference(object);
	};
	operations.RemoveReference = [](const DataType*, const void* value) {
		if (OBJECT* object = *static_cast<OBJECT* const*>(value))
			ReleaseCountedBlock(object, DESTROY);
	};
}

} // namespace tarvo
