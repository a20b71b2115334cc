// Components as modules define them: the kernel's descriptor together with
// the methods the component writes into a class's method table, and the
// method-table fill that every such component runs when a class is built.
#pragma once

#include "tarvo/objectbase.h"

namespace tarvo
{

// The methods of one object interface that a component implements, in slot
// order; a null entry keeps what an earlier component of the class wrote.
struct ComponentMethods
{
	const ObjectInterfaceDeclaration* _interface;
	const MethodSlot* _methods;
	Int _count;
};

struct ComponentDefinition : ComponentDescriptor
{
	const ComponentMethods* _methods;
	Int _methodBlockCount;
};

// Defines the component in the unit. The caller sets the callbacks it has
// (construct, destruct, init, free, copy; null ones are not called), the
// interfaces, the data size and alignment, the self-pointer offset and the
// methods first; the fill and the method-table block size are set here, and
// a start that sizes the blocks again unless the caller gave one.
void DefineComponent(ComponentDefinition& component, const char* id, TranslationUnitEntity* unit, UInt32 flags);

// Sizes the component's SuperMTable from its interfaces as they are
// declared now. The start does this again: the interface declarations may
// be registered after the component during static initialisation.
[[nodiscard]] ErrorMarker SizeSavedBlocks(ComponentDescriptor* component);

// The blocks the component saves: its interfaces and all their bases, each
// once, every base before the interfaces built on it.
Int CollectSavedInterfaces(const ComponentDescriptor* component, const ObjectInterfaceDeclaration** out, Int capacity);

// The bytes an interface's block takes in a SuperMTable.
Int SavedBlockBytes(const ObjectInterfaceDeclaration* declaration);

// The fill of a ComponentDefinition: the saved blocks go into the
// component's SuperMTable, then its methods into the class's blocks. False
// when a block cannot be had.
[[nodiscard]] Bool FillComponentMethodTable(ClassImpl* cls, ComponentInfo* info);

} // namespace tarvo
