// The value types behind the core's client tables that the glue must build
// in full: the arrays that wrappers hand out empty while their interface
// cannot be resolved.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/data.h"
#include "tarvo/delegatebase.h"
#include "tarvo/objectinterface.h"

namespace tarvo
{

// The interfaces a class implements ("tarvo.ClassInterface#1" slot 12).
struct ImplementedInterfaceArray : BaseArray<const ObjectInterfaceDeclaration*>
{
};

// The entries of a data description ("tarvo.DataDescriptionInterface#1" slot 4).
struct DataDescriptionEntryArray : BaseArray<Data>
{
};

} // namespace tarvo
