#include "implementation/jobs/jobinterfacetypes.h"

#include "implementation/datatypes/interfacetype.h"
#include "implementation/jobs/jobqueue_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/debugoutput.h"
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

// A value of the type is the word that refers to the queue.
JobQueueObject* QueueOf(const void* value)
{
	return *static_cast<JobQueueObject* const*>(value);
}

void AddQueueReference(const DataType*, const void* value)
{
	if (JobQueueObject* queue = QueueOf(value))
		AddReference(queue);
}

void RemoveQueueReference(const DataType*, const void* value)
{
	if (JobQueueObject* queue = QueueOf(value))
		ReleaseCountedBlock(queue, &JobQueueImpl::Free);
}

// The object's id and address.
String*& ObjectToString(String*& out, const DataType* type, const void* value, const FormatStatement* const*)
{
	char text[Id::MAX_LENGTH + 32];
	FormatToBuffer(text, sizeof(text), "%s 0x%016llX", GetTypeText(type),
		static_cast<unsigned long long>(reinterpret_cast<UInt>(*static_cast<const void* const*>(value))));
	return SetStringFromText(out, text);
}

// Comparing or hashing these objects is a mistake of the caller.
Bool RefuseIsEqual(const DataType*, const void*, const void*, Int32)
{
	TARVO_STOP("Stop");
	return false;
}

Int32 RefuseCompare(const DataType*, const void*, const void*)
{
	TARVO_STOP("Stop");
	return -2;
}

UInt RefuseGetHashCode(const DataType*, const void*)
{
	TARVO_STOP("Stop");
	return 0;
}

CreatedValue RefuseCreate(const DataType*)
{
	return {CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr), nullptr};
}

void FillObjectOperations(DataTypeOperations& operations)
{
	operations.IsEqual = &RefuseIsEqual;
	operations.Compare = &RefuseCompare;
	operations.GetHashCode = &RefuseGetHashCode;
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
	operations.AddReference = &AddQueueReference;
	operations.RemoveReference = &RemoveQueueReference;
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
