#include "implementation/jobs/jobinterfacetypes.h"

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/jobs/jobqueue_impl.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/texterrors.h"
#include "tarvo/textresult.h"

namespace tarvo
{

namespace
{

void NoReference(const DataType*, const void*)
{
}

// The object's id and address.
String*& ObjectToString(String*& out, const DataType* type, const void* value, const FormatStatement* const*)
{
	char text[Id::MAX_LENGTH + 32];
	FormatToBuffer(text, sizeof(text), "%s 0x%016llX", GetTypeText(type),
		static_cast<unsigned long long>(reinterpret_cast<UInt>(*static_cast<const void* const*>(value))));
	return SetStringFromText(out, text);
}

CreatedValue RefuseCreate(const DataType*)
{
	return {CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr), nullptr};
}

void FillObjectOperations(DataTypeOperations& operations)
{
	RefuseComparisons(operations);
	operations.Create = &RefuseCreate;
	operations.ToString = &ObjectToString;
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
