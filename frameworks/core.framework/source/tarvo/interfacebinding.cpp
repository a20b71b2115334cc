/*
 * Fills in the record that ties a client function table to its interface, and later decides
 * whether that table may be called. Registration stores the table, hashes and callbacks. Resolving
 * tries the kernel's definition first, then the default implementation, and otherwise reports the
 * interface and gives false.
 */
#include "tarvo/interfacebinding.h"

#include "tarvo/debugoutput.h"

namespace tarvo
{

void RegisterInterfaceBinding(InterfaceBinding* binding, const char* id, void* clientTable, MethodSlot* savedTable, UInt* methodHashes,
	Int slotCount, HashListFunction hashList, TableInitializer tableInitializer, DefaultImplementation defaultImplementation,
	TranslationUnitEntity* unit, UInt32 flags)
{
	if (defaultImplementation)
		flags |= EntityBase::FLAGS::HAS_DEFAULT_IMPLEMENTATION;
	RegisterModuleDeclarationByName(binding, EntityBase::KIND::INTERFACE, id, unit, flags);
	hashList(methodHashes);
	binding->_value = clientTable;
	binding->_savedTable = savedTable;
	binding->_methodHashes = methodHashes;
	binding->_slotCount = slotCount;
	binding->_tableInitializer = tableInitializer;
	binding->_referenceDataType = nullptr;
	binding->_defaultImplementation = defaultImplementation;
	binding->_defaultObject = nullptr;
	binding->_reserved = 0;
}

Bool ResolveInterfaceBinding(InterfaceBinding* binding)
{
	if (EntityBase* definition = binding->GetDefinition())
	{
		ErrorMarker error;
		if (CallCoreModuleInitializer(definition, binding->GetId(), error) && !error)
			return true;
	}
	// Also reached when a definition exists but its initializer failed or left an error. The
	// default implementation then writes the client table again on each such call.
	if (binding->_defaultImplementation)
	{
		binding->_defaultImplementation(binding->GetClientTable());
		return true;
	}
	DebugOutput(OUTPUT_DIAGNOSTIC | OUTPUT_NOLINEBREAK, "Method invocation of unresolvable interface ", __LINE__, __FILE__);
	DebugOutput(OUTPUT_DIAGNOSTIC, binding->GetId().GetCString(), __LINE__, __FILE__);
	TARVO_STOP("Stop");
	return false;
}

} // namespace tarvo
