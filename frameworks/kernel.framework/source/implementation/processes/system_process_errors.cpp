// The two error kinds of process operations. Each is recognised by its own
// interface and adds no operation to the error interface.
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/system_process.h"

// Registers both kinds during static initialisation: the initialiser of `defined` references the
// unit bases, declares the superclass, then passes each kind through Define, which fills in its
// component and hands it to DefineErrorKind. Both kinds share the one superclass. The component
// keeps a pointer to its interface array, so these arrays need static storage and can't become
// locals.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

ErrorSuperclass superclass{};
ErrorUnitReferences unitReferences{};
ErrorKindDefinition operationErrorKind{};
ErrorKindDefinition killedErrorKind{};
const ObjectInterfaceDeclaration* const operationErrorInterfaces[] = {&systemProcessOperationErrorInterfaceDeclaration};
const ObjectInterfaceDeclaration* const killedErrorInterfaces[] = {&systemProcessKilledErrorInterfaceDeclaration};

void Define(ErrorKindDefinition& kind, const ObjectInterfaceDeclaration* const* interfaces, const char* objectId, const char* componentId)
{
	kind._component._interfaces = interfaces;
	// Has to match the length of the interface arrays above, which hold one declaration each.
	kind._component._interfaceCount = 1;
	kind._component._alignment = 1;
	DefineErrorKind(kind, objectId, componentId, superclass, &PRIVATE_TARVO_UNIT);
}

const bool defined = [] {
	ReferenceErrorUnitBases(unitReferences, &PRIVATE_TARVO_UNIT);
	DeclareErrorSuperclass(superclass, &PRIVATE_TARVO_UNIT);
	Define(operationErrorKind, operationErrorInterfaces, "tarvo.SystemProcessOperationErrorObject",
		"net.tarvo.error.SystemProcessOperationErrorImpl");
	Define(killedErrorKind, killedErrorInterfaces, "tarvo.SystemProcessKilledErrorObject", "net.tarvo.error.SystemProcessKilledErrorImpl");
	return true;
}();

} // namespace

} // namespace tarvo
