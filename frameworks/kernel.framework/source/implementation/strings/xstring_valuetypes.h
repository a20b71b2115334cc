// The value operations of String and CString references, for the data types
// that the registration of the two interfaces makes.
#pragma once

#include "tarvo/datatype.h"

namespace tarvo
{

// Fills the reference, text, equality, order, hash, DescribeIO and create
// operations; the others stay as they are.
void FillStringValueOperations(DataTypeOperations& operations);
void FillCStringValueOperations(DataTypeOperations& operations);

// The records of the two reference types, filled when the interfaces start.
const DataType* GetStringDataType();
const DataType* GetCStringDataType();

} // namespace tarvo
