#include "implementation/jobs/jobinterfacetypes.h"

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/jobs/jobqueue_impl.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

void NoReference(const DataType*, const void*)
{
}

CreatedValue RefuseCreate(const DataType*)
{
	return {CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr), nullptr};
}

void FillObjectOperations(DataTypeOperations& operations)
{
	RefuseComparisons(operations);
	operations.Create = &RefuseCreate;
	operations.ToString = &InterfaceObjectToString;
}

void FillThreadServicesOperations(DataTypeOperations& operations)
{
	operations.AddReference = &NoReference;
	operations.RemoveReference = &NoReference;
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
