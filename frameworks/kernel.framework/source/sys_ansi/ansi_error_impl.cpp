// The unit of the system-error kind, whose code can be neither read nor written.
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/errors/errorkinds.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreobjectinterfaces.h"

// Registers the error kind "tarvo.SystemErrorObject" during static initialisation: the constant
// tables name its interface and its two own methods, and the initialiser of `defined` puts them
// into one component and hands that to DefineErrorKind.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

const ObjectInterfaceDeclaration* const systemErrorInterfaces[] = {&systemErrorInterfaceDeclaration};

// The position picks the method: ten empty entries come first, so PrivateGetCode sits at index 10
// and PrivateSetCode at 11. Adding or dropping an entry would shift both.
const MethodSlot systemErrorMethods[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	reinterpret_cast<MethodSlot>(&AnsiSystemErrorImpl::PrivateGetCode), reinterpret_cast<MethodSlot>(&AnsiSystemErrorImpl::PrivateSetCode)};
const ComponentMethods systemMethods[] = {{&errorInterfaceDeclaration, systemErrorMethods, Int(std::size(systemErrorMethods))}};

ErrorSuperclass superclass{};
ErrorUnitReferences unitReferences{};
ErrorKindDefinition systemError{};

// Its classes are filed under strong class references.
constinit EntityReference strongReferenceTypeReference{};

const bool defined = [] {
	ReferenceObject(&strongReferenceTypeReference, &PRIVATE_TARVO_UNIT, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type", false);
	ReferenceErrorUnitBases(unitReferences, &PRIVATE_TARVO_UNIT);
	DeclareErrorSuperclass(superclass, &PRIVATE_TARVO_UNIT);
	ComponentDefinition& component = systemError._component;
	// The component is filled and the superclass declared before DefineErrorKind receives them.
	// Both counts of 1 must match the one-entry arrays they describe.
	component._interfaces = systemErrorInterfaces;
	component._interfaceCount = 1;
	component._alignment = 1;
	component._methods = systemMethods;
	component._methodBlockCount = 1;
	DefineErrorKind(systemError, "tarvo.SystemErrorObject", "net.tarvo.test.AnsiSystemErrorImpl", superclass, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
