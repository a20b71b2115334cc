/*
 * Gives module-defined components their method-table handling. DefineComponent installs the
 * callbacks and sizes the SuperMTable; when a class is built, the fill first saves the class's
 * current interface blocks there and then writes the component's own methods over them. Sizing and
 * filling both walk the list from CollectSavedInterfaces with the sizes from SavedBlockBytes, so
 * the two must stay in step.
 */
#include "tarvo/componentdefinition.h"

#include <cstring>

namespace tarvo
{

namespace
{

// Upper bound for the distinct interfaces of one component, bases included; Collect stores nothing
// beyond it.
constexpr Int MAX_SAVED_INTERFACES = 64;
constexpr Int FILL_CALLBACK = 5;
constexpr Int START_CALLBACK = 6;

Bool Contains(const ObjectInterfaceDeclaration* const* list, Int count, const ObjectInterfaceDeclaration* declaration)
{
	for (Int i = 0; i < count; ++i)
		if (list[i] == declaration)
			return true;
	return false;
}

// Visits bases before the interface itself and skips what is already listed. If C is built on A
// and B, and B on A, the result is A, B, C.
void Collect(const ObjectInterfaceDeclaration* declaration, const ObjectInterfaceDeclaration** out, Int capacity, Int& count)
{
	if (!declaration || Contains(out, count, declaration))
		return;
	const ObjectInterfaceDeclaration::Bases bases = declaration->GetBases();
	for (Int i = 0; i < bases._count; ++i)
		Collect(bases._bases[i], out, capacity, count);
	if (count < capacity)
		out[count++] = declaration;
}

} // namespace

Int SavedBlockBytes(const ObjectInterfaceDeclaration* declaration)
{
	// Rounds up to a multiple of 8: a block of 20 bytes takes 24, one of 24 stays 24.
	return (declaration->_blockSize + 7) & ~Int(7);
}

Int CollectSavedInterfaces(const ComponentDescriptor* component, const ObjectInterfaceDeclaration** out, Int capacity)
{
	Int count = 0;
	for (Int i = 0; i < component->_interfaceCount; ++i)
		Collect(component->_interfaces[i], out, capacity, count);
	return count;
}

ErrorMarker SizeSavedBlocks(ComponentDescriptor* component)
{
	const ObjectInterfaceDeclaration* saved[MAX_SAVED_INTERFACES];
	const Int count = CollectSavedInterfaces(component, saved, MAX_SAVED_INTERFACES);
	Int size = 0;
	for (Int i = 0; i < count; ++i)
		size += SavedBlockBytes(saved[i]);
	component->_mtableBlockSize = size;
	return nullptr;
}

void DefineComponent(ComponentDefinition& component, const char* id, TranslationUnitEntity* unit, UInt32 flags)
{
	component._callbacks[FILL_CALLBACK] = reinterpret_cast<MethodSlot>(&FillComponentMethodTable);
	// A start supplied by the caller is kept, and it then replaces the later resizing.
	if (!component._callbacks[START_CALLBACK])
		component._callbacks[START_CALLBACK] = reinterpret_cast<MethodSlot>(&SizeSavedBlocks);
	// Sizing the saved blocks cannot fail.
	static_cast<void>(SizeSavedBlocks(&component));
	DefineEntity(&component, EntityBase::KIND::COMPONENT, Id(id), unit, unit ? unit->_id.GetCString() : "", flags);
}

Bool FillComponentMethodTable(ClassImpl* cls, ComponentInfo* info)
{
	// A class proxy stands for its component in reflection only.
	if (info->_descriptor->_flags & EntityBase::FLAGS::CLASS_PROXY)
		return true;
	// The cast holds because DefineComponent installs this fill on ComponentDefinition records.
	const auto* component = static_cast<const ComponentDefinition*>(info->_descriptor);
	const ObjectInterfaceDeclaration* saved[MAX_SAVED_INTERFACES];
	const Int count = CollectSavedInterfaces(component, saved, MAX_SAVED_INTERFACES);
	// May be null; the blocks are then still requested from the class, but no copy is kept.
	auto* super = static_cast<UInt8*>(info->_superMTable);
	for (Int i = 0; i < count; ++i)
	{
		const Int size = SavedBlockBytes(saved[i]);
		const UInt8* block = classInterfaceTable.SetMethodFlag(cls, saved[i]->GetMTableOffset(), size);
		if (!block)
			return false;
		if (super)
		{
			std::memcpy(super, block, size_t(size));
			super += size;
		}
	}
	// Has to follow the saving loop: otherwise the SuperMTable would hold this component's own
	// methods instead of those of the components before it.
	for (Int b = 0; b < component->_methodBlockCount; ++b)
	{
		const ComponentMethods& methods = component->_methods[b];
		UInt8* block = classInterfaceTable.SetMethodFlag(cls, methods._interface->GetMTableOffset(), SavedBlockBytes(methods._interface));
		if (!block)
			return false;
		// The entries begin after one leading UInt-sized word of the block, which this loop leaves
		// unchanged.
		auto* entries = reinterpret_cast<MethodEntry*>(block + sizeof(UInt));
		for (Int i = 0; i < methods._count; ++i)
			if (methods._methods[i])
				entries[i] = {methods._methods[i], info->_offset};
	}
	return true;
}

} // namespace tarvo
