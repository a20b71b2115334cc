/*
 * Builds the data types for the job system's interface objects by handing BuildInterfaceType a
 * function that fills the operation table. Both tables share the object operations and differ only
 * in how they count references.
 */
#include "implementation/jobs/jobinterfacetypes.h"

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/jobs/jobqueue_impl.h"

namespace tarvo
{

namespace
{

void FillObjectOperations(DataTypeOperations& operations)
{
	RefuseComparisons(operations);
	// An interface object has no default value, so creating one through the data type is refused.
	operations.Create = &RefuseDefaultValue;
	operations.ToString = &InterfaceObjectToString;
}

void FillThreadServicesOperations(DataTypeOperations& operations)
{
	CountNoReferences(operations);
	FillObjectOperations(operations);
}

void FillJobQueueOperations(DataTypeOperations& operations)
{
	CountObjectReferences<JobQueueObject, &JobQueueImpl::Free>(operations);
	FillObjectOperations(operations);
}

} // namespace

void BuildThreadServicesType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillThreadServicesOperations);
}

void BuildJobQueueType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillJobQueueOperations);
}

} // namespace tarvo
