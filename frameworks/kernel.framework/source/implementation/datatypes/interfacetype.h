// The data type an implementation gives to references of its interface: the
// record the kernel hands to every binding, from which the reference forms
// (strong, copy-on-write, ...) are derived.
#pragma once

#include "tarvo/datatype.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

// Fills type as the reference type of the implementation's interface (one
// byte, the implementation as member description), sets the operations that
// fill gives (null: none; the core's defaults fill the rest) and registers it.
void BuildInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation, void (*fill)(DataTypeOperations& operations));

// The builder of an interface whose references need no operations of their own.
void BuildPlainInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation);

} // namespace tarvo
