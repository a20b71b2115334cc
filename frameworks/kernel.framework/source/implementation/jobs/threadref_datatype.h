// "tarvo.ThreadRef": a strong reference to a thread object as a data type.
#pragma once

#include "tarvo/datatype.h"

namespace tarvo
{

const DataType* GetThreadRefType();

} // namespace tarvo
