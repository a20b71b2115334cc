// The method-table fill that components share: the blocks of Object and of
// the component's interfaces are saved into its SuperMTable, then the
// component's own entries are written.
#pragma once

#include "tarvo/interfacebinding.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

// The block size of "tarvo.Object#1": six methods.
inline constexpr Int OBJECT_BLOCK_SIZE = 8 + 16 * 6;

struct InterfaceMethods
{
	const ObjectInterfaceDeclaration* _interface;
	const MethodSlot* _functions;
	Int _count;
};

// False when the class cannot give a block.
Bool FillComponentMethods(ClassImpl* classRecord, ComponentInfo* info, const InterfaceMethods* interfaces, Int count);

} // namespace tarvo
