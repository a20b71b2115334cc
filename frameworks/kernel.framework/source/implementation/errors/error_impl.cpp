// The unit of the error object's base component, "tarvo.ErrorObjectClass".
// The component's operations are in errorobject.cpp beside it.
#include <cstddef>

#include "implementation/objectmodel/classimpl.h"
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/errors/errorobject.h"
#include "implementation/kernelmodule.h"
#include "implementation/documents/serializedmembers.h"
#include "tarvo/configuration.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/declaration.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/parametrictype.h"

// No dependency on the configuration: every unit may make errors, the
// configuration's own among them; g_errorBacktrace is applied when the
// configuration is read, before the object model starts.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

// Declaring the option needs the variable's address, through which it can be reached later; the
// result of the call is only the starting value.
Bool g_errorBacktrace =
	DeclareConfigBool("g_errorBacktrace", &g_errorBacktrace, false, 1, "debug tool: will record a backtrace for every error");

// Empty until `errorObjectClassDefined` below fills and registers it.
ComponentDefinition errorObjectComponent{};

namespace
{

constinit ObjectDeclaration int64DataType{};

// Its classes are filed under strong class references.
constinit EntityReference strongReferenceTypeReference{};

// Dynamic initialisers in a unit run from top to bottom, so these registrations come before the
// class definition further down.
const bool declared = [] {
	ReferenceObject(&strongReferenceTypeReference, &PRIVATE_TARVO_UNIT, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type", false);
	RegisterModuleDeclarationByName(&int64DataType, EntityBase::KIND::OBJECT, "tarvo.DataTypes:tarvo.Int64", &PRIVATE_TARVO_UNIT, 0);
	return true;
}();

const DataType* StringReferenceType()
{
	return static_cast<const DataType*>(stringInterfaceBinding._referenceDataType);
}

// Method tables hold a single pointer type, so the signature is lost here. A caller must cast back
// to the exact signature before calling; the compiler no longer checks that.
template <typename F>
MethodSlot Slot(F function)
{
	return reinterpret_cast<MethodSlot>(function);
}

const ObjectInterfaceDeclaration* const errorInterfaces[] = {&errorInterfaceDeclaration};

// The position in the table is the method's slot in the interface, so the nulls must stay:
// removing one would shift the later methods into wrong slots.
const MethodSlot objectMethods[] = {Slot(&ErrorObjectImpl::ToString), nullptr, Slot(&ErrorObjectImpl::IsEqual), nullptr,
	Slot(&ErrorObjectImpl::GetHashCode), nullptr};
// The order must follow the interface's slots. `GetMessage` is at index 4, which is why kinds that
// override it alone put four nulls before it.
const MethodSlot errorMethods[] = {Slot(&ErrorObjectImpl::GetLocation), Slot(&ErrorObjectImpl::SetLocation),
	Slot(&ErrorObjectImpl::GetStackTrace), Slot(&ErrorObjectImpl::SetStackTrace), Slot(&ErrorObjectImpl::GetMessage),
	Slot(&ErrorObjectImpl::SetMessage), Slot(&ErrorObjectImpl::GetCause), Slot(&ErrorObjectImpl::SetCause), Slot(&ErrorObjectImpl::GetMachine),
	Slot(&ErrorObjectImpl::SetMachine), Slot(&ErrorObjectImpl::PrivateGetCode), Slot(&ErrorObjectImpl::PrivateSetCode)};
const ComponentMethods errorObjectMethods[] = {
	{&objectDeclaration, objectMethods, Int(std::size(objectMethods))},
	{&errorInterfaceDeclaration, errorMethods, Int(std::size(errorMethods))},
};

// Static storage, since registration receives the addresses of these objects and of the tables
// above.
ClassDefinition errorObjectClass{};
ErrorUnitReferences unitReferences{};

// The component is filled completely before `DefineComponent` gets it, and the class comes last
// because it takes the component's address.
const bool errorObjectClassDefined = [] {
	ReferenceErrorUnitBases(unitReferences, &PRIVATE_TARVO_UNIT);
	ComponentDefinition& component = errorObjectComponent;
	component._callbacks[COMPONENTCALLBACK::CONSTRUCT] = Slot(&ErrorObjectImpl::Construct);
	component._callbacks[COMPONENTCALLBACK::DESTRUCT] = Slot(&ErrorObjectImpl::Destruct);
	component._callbacks[COMPONENTCALLBACK::COPY] = Slot(&ErrorObjectImpl::Copy);
	component._callbacks[DESCRIBE_CALLBACK] = Slot(&ErrorObjectImpl::Describe);
	component._interfaces = errorInterfaces;
	// Must equal the number of entries in `errorInterfaces`; extend both together.
	component._interfaceCount = 1;
	component._size = Int(sizeof(ErrorObjectData));
	component._alignment = Int(alignof(ErrorObjectData));
	component._selfPtrOffset = 0;
	component._methods = errorObjectMethods;
	component._methodBlockCount = Int(std::size(errorObjectMethods));
	DefineComponent(component, "tarvo.ErrorObjectClass", &PRIVATE_TARVO_UNIT, 0);
	// The final null means no superclass: this is the class the error kinds name as theirs.
	DefineClass(errorObjectClass, "tarvo.ErrorObjectClass", &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &component, nullptr);
	return true;
}();

} // namespace

// Asked for at each use rather than stored, because the interface's type may not be there yet;
// callers must be ready for null.
const DataType* errorobject::ErrorReferenceType()
{
	const auto* interfaceType = errorInterfaceDeclaration._interfaceType;
	return interfaceType ? GetCOWReferenceType(interfaceType) : nullptr;
}

namespace ErrorObjectImpl
{

// Lists what takes part in serialisation. Of the source location only `_lineAndFlags` is named, so
// a member added to `ErrorObjectData` stays out until it gets a row here.
ErrorMarker Describe(void* stream)
{
	const DataType* int64Type = GetDeclaredType(int64DataType);
	// The array lives on the stack and is valid only during the `DescribeMembers` call. Offsets
	// come from `offsetof`, so reordering the structure needs no change here.
	const MemberDeclaration members[] = {
		{"_lineAndFlags", int64Type, Int(offsetof(ErrorObjectData, _location) + offsetof(SourceLocation, _lineAndFlags)), nullptr, 0},
		{"_message", StringReferenceType(), Int(offsetof(ErrorObjectData, _message)), nullptr, 0},
		{"_errorCause", errorobject::ErrorReferenceType(), Int(offsetof(ErrorObjectData, _errorCause)), nullptr, 0},
		{"_code", int64Type, Int(offsetof(ErrorObjectData, _code)), nullptr, 0},
	};
	return DescribeMembers(stream, members);
}

} // namespace ErrorObjectImpl

} // namespace tarvo
