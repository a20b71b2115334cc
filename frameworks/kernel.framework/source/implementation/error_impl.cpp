// The unit of the error object's base component, "tarvo.ErrorObjectClass".
#include <cstddef>

#include "implementation/errorobject.h"
#include "implementation/kernelmodule.h"
#include "implementation/serializedmembers.h"
#include "tarvo/configuration.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/declaration.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/parametrictype.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

// The variable's own address is handed over while its initialiser is still running; the value the
// call returns then becomes its first value.
Bool g_errorBacktrace =
	DeclareConfigBool("g_errorBacktrace", &g_errorBacktrace, false, 1, "debug tool: will record a backtrace for every error");

constinit ComponentDescriptor errorObjectComponent{};

namespace
{

constinit ObjectDeclaration int64DataType{};

// The constant exists for the side effect of its initialiser, which registers the declaration
// while static objects are being set up. `int64DataType` is constinit, so it is already in place
// when this runs.
const bool declared = [] {
	RegisterModuleDeclarationByName(&int64DataType, EntityBase::KIND::OBJECT, "tarvo.DataTypes:tarvo.Int64", &PRIVATE_TARVO_UNIT, 0);
	return true;
}();

const DataType* StringReferenceType()
{
	return static_cast<const DataType*>(stringInterfaceBinding._referenceDataType);
}

} // namespace

const DataType* errorobject::ErrorReferenceType()
{
	// Null while the error interface has no type; `Describe` then passes that null on as the type
	// of `_errorCause`.
	const auto* interfaceType = errorInterfaceDeclaration._interfaceType;
	return interfaceType ? GetCOWReferenceType(interfaceType) : nullptr;
}

namespace ErrorObjectImpl
{

ErrorMarker Describe(void* stream)
{
	const DataType* int64Type = GetDeclaredType(int64DataType);
	// Built on each call, because the types are looked up at run time. Offsets count from the
	// start of `ErrorObjectData`, so a nested member adds two: a location at 16 with its field at
	// 8 would give 24.
	const MemberDescription members[] = {
		{"_lineAndFlags", int64Type, Int(offsetof(ErrorObjectData, _location) + offsetof(SourceLocation, _lineAndFlags)), nullptr, 0},
		{"_message", StringReferenceType(), Int(offsetof(ErrorObjectData, _message)), nullptr, 0},
		{"_errorCause", errorobject::ErrorReferenceType(), Int(offsetof(ErrorObjectData, _errorCause)), nullptr, 0},
		{"_code", int64Type, Int(offsetof(ErrorObjectData, _code)), nullptr, 0},
	};
	return DescribeMembers(stream, members);
}

} // namespace ErrorObjectImpl

} // namespace tarvo
