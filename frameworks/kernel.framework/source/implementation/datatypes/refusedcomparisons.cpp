/*
 * Overwrites the comparison and hash entries of an operations table with stubs that report a stop
 * and, if execution goes on, return a fixed value.
 */
#include "implementation/datatypes/refusedcomparisons.h"

#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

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

} // namespace

void RefuseComparisons(DataTypeOperations& operations)
{
	// Whatever else the table holds stays as it was.
	operations.IsEqual = &RefuseIsEqual;
	operations.Compare = &RefuseCompare;
	operations.GetHashCode = &RefuseGetHashCode;
}

} // namespace tarvo
