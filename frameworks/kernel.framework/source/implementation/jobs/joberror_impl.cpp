// The job error kind "tarvo.JobErrorObject": the errors of the job system's
// rules, recognised by "tarvo.JobErrorInterface#1" like every kind by its own
// interface. Its component adds no operation to the error interface.
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreobjectinterfaces.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

ErrorSuperclass superclass{};
ErrorUnitReferences unitReferences{};
ErrorKindDefinition jobErrorKind{};
const ObjectInterfaceDeclaration* const jobErrorInterfaces[] = {&jobErrorInterfaceDeclaration};

const bool defined = [] {
	ReferenceErrorUnitBases(unitReferences, &PRIVATE_TARVO_UNIT);
	DeclareErrorSuperclass(superclass, &PRIVATE_TARVO_UNIT);
	jobErrorKind._component._interfaces = jobErrorInterfaces;
	jobErrorKind._component._interfaceCount = 1;
	jobErrorKind._component._alignment = 1;
	DefineErrorKind(jobErrorKind, "tarvo.JobErrorObject", "net.tarvo.error.JobErrorImpl", superclass, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
