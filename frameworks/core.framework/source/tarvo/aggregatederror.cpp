/*
 * Reaches the list of an aggregated error through the method table in its interface block, so
 * callers need not know the object's class. AsAggregatedError tests for that block before it
 * casts, and CreateAggregatedError relies on this test before it hands out a writable object.
 */
#include "tarvo/aggregatederror.h"

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorcreators.h"

namespace tarvo
{

Bool AggregatedErrorInterface::AddError(ErrorInterface* const& error)
{
	return CallObjectFunction<AddErrorMethod, Bool>(this, aggregatedErrorInterfaceDeclaration, ADD_ERROR, false, error);
}

Bool AggregatedErrorInterface::AddError(ErrorInterface*&& error)
{
	return CallObjectFunction<AddErrorMoveMethod, Bool>(this, aggregatedErrorInterfaceDeclaration, ADD_ERROR_MOVE, false, error);
}

Int AggregatedErrorInterface::GetCount()
{
	return CallObjectFunction<GetCountMethod, Int>(this, aggregatedErrorInterfaceDeclaration, GET_COUNT, 0);
}

ErrorInterface* AggregatedErrorInterface::GetError(Int index)
{
	const UInt8* block = FindInterfaceBlock(this, aggregatedErrorInterfaceDeclaration);
	if (!block)
		return nullptr;
	// The method entries begin after the block's leading UInt. The entry's _offset turns this into
	// the self address that the method expects.
	const MethodEntry& entry = reinterpret_cast<const MethodEntry*>(block + sizeof(UInt))[GET_ERROR];
	if (!entry._function)
		return nullptr;
	return reinterpret_cast<GetErrorMethod>(entry._function)(reinterpret_cast<char*>(this) + entry._offset, index);
}

AggregatedErrorInterface* AsAggregatedError(ErrorInterface* error)
{
	return error && FindInterfaceBlock(error, aggregatedErrorInterfaceDeclaration) ? static_cast<AggregatedErrorInterface*>(error) : nullptr;
}

AggregatedErrorInterface*& CreateAggregatedError(AggregatedErrorInterface*& out)
{
	ErrorInterface* error = nullptr;
	internal::TakeDefaultError(error, aggregatedErrorClass);
	// The shared prototype is never changed: a private copy, or nothing.
	if (!AsAggregatedError(error) || !MakeObjectWritable(error, true))
	{
		if (error)
			ReleaseObjectRef(error);
		error = nullptr;
	}
	ErrorInterface* const previous = out;
	// out gets its new value before the old content is released, so nothing that the release runs
	// can still find the old pointer in out.
	out = static_cast<AggregatedErrorInterface*>(error);
	if (previous)
		ReleaseObjectRef(previous);
	return out;
}

} // namespace tarvo
