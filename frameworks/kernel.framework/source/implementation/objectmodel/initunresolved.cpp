/*
 * Fills the empty method slots of a module's interfaces with stand-by entries and then saves a
 * copy of each filled table. PrepareModuleStubs passes FillStandByEntries to each binding's table
 * initializer, and the module's _stubPage marks the work as done.
 */
#include <cstring>

#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/lazybinding.h"
#include "tarvo/debugoutput.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

Bool FillStandByEntries(InterfaceBinding* /*binding*/, MethodSlot* firstSlot, const UInt8* returnKinds, Int count, const MethodSlot* entries)
{
	for (Int k = 0; k < count; ++k)
	{
		// A slot that already has a method keeps it. With slots m, null and entries a, b, the
		// result is m, b.
		if (firstSlot[k])
			continue;
		if (RETURNKIND(returnKinds[k]) == RETURNKIND::WRAPPER || !entries || !entries[k])
		{
			TARVO_ASSERT_MESSAGE(false, "*ptr != 0");
			continue;
		}
		firstSlot[k] = entries[k];
	}
	return true;
}

Bool PrepareModuleStubs(ModuleEntity* module)
{
	if (module->_stubPage)
		return true;
	for (EntityBase* declaration = module->_declarationsHead; declaration; declaration = declaration->_next)
	{
		if (declaration->_kind != EntityBase::KIND::INTERFACE)
			continue;
		auto* binding = static_cast<InterfaceBinding*>(declaration);
		// A failure leaves _stubPage null, so a later call runs the whole pass again; slots filled
		// by then are kept.
		if (binding->_tableInitializer && !binding->_tableInitializer(&FillStandByEntries, binding->GetClientTable()))
			return false;
	}
	// A second pass, so that no table is saved before the initializers of all bindings have
	// succeeded.
	for (EntityBase* declaration = module->_declarationsHead; declaration; declaration = declaration->_next)
	{
		if (declaration->_kind != EntityBase::KIND::INTERFACE)
			continue;
		auto* binding = static_cast<InterfaceBinding*>(declaration);
		if (binding->_savedTable && binding->GetClientTable())
			memcpy(binding->_savedTable, binding->GetClientTable(), size_t(binding->_slotCount) * sizeof(MethodSlot));
	}
	// Every stand-by entry is compiled into the module: no page is made.
	module->_stubPage = module;
	return true;
}

} // namespace tarvo
