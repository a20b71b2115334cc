/*
 * Prepares, resolves and initialises a whole chain of modules linked through _nextModule, and
 * frees its units' entities again on request. InitializeModuleChain prepares the tables of every
 * module first; InitializeLegacyModules then resolves them in chain order, and initialisation
 * begins only when all of them have resolved. MakeCurrent records the module being worked on in
 * legacyState, which GetLegacyInitializationState shows to other code; the state is reset when the
 * run ends, so its module is meaningful only while _active is true.
 */
#include "implementation/objectmodel/legacymodules.h"

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/declarationresolution.h"
#include "implementation/objectmodel/initialization.h"
#include "implementation/objectmodel/lazybinding.h"
#include "implementation/objectmodel/registryhooks.h"
#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

constexpr UInt32 INITIALIZED = 0x4;
constexpr char CORE_FRAMEWORK_ID[] = "net.tarvo.core.framework";

constinit LegacyInitializationState legacyState{false, nullptr, 0};

// Both passes call this before any other work on a module, so that whatever they call reads the
// right module from legacyState.
void MakeCurrent(ModuleEntity* module)
{
	legacyState._currentModule = module;
	legacyState._currentGroup = -1;
}

Bool ResolveLegacyModule(ModuleEntity* module)
{
	if (g_showRegistrationProcess > 0)
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Resolving legacy module @...", {IdText(module->_id)});
	MakeCurrent(module);
	// Init returns true on failure here, so the first id that cannot be set ends the module's
	// resolution.
	for (InternedIdRegistration* registration = module->_internedIds; registration; registration = registration->_next)
		if (registration->_slot->Init(Id(registration->_id)))
			return false;
	// Fresh report sets for each module of a legacy chain.
	ReportSet required;
	ReportSet optional;
	return ResolveModuleReferences(module, &required, &optional) == nullptr;
}

void InitializeLegacyModule(ModuleEntity* module)
{
	if (g_showRegistrationProcess > 0)
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Initializing legacy module @...", {IdText(module->_id)});
	MakeCurrent(module);
	// Declarations are initialised before any unit is resolved, and each is flagged only after its
	// handler has returned.
	for (EntityBase* declaration = module->_declarationsHead; declaration; declaration = declaration->_next)
	{
		entityHandlers.Call(EntityHandlers::GROUP::INITIALIZE, declaration);
		declaration->_flags |= INITIALIZED;
	}
	const Id noCause;
	for (auto* unit = module->_unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
		// A unit that fails has printed its stop; the chain is initialised whatever the outcome.
		static_cast<void>(ResolveDeclaration(unit, noCause));
}

Bool IsCoreFramework(const ModuleEntity* module)
{
	return (module->_flags & EntityBase::FLAGS::FRAMEWORK_MODULE) && module->_id == Id(CORE_FRAMEWORK_ID);
}

void InitializeLegacyModules(ModuleEntity* chain)
{
	legacyState._active = true;
	Bool resolved = true;
	// The first module that fails to resolve ends this loop, and then no module of the chain is
	// initialised.
	for (ModuleEntity* module = chain; module && resolved; module = module->_nextModule)
		resolved = ResolveLegacyModule(module);
	if (resolved)
	{
		// The core framework first, then the other frameworks, then the modules.
		for (ModuleEntity* module = chain; module; module = module->_nextModule)
			if (IsCoreFramework(module))
				InitializeLegacyModule(module);
		for (ModuleEntity* module = chain; module; module = module->_nextModule)
			if ((module->_flags & EntityBase::FLAGS::FRAMEWORK_MODULE) && !IsCoreFramework(module))
				InitializeLegacyModule(module);
		for (ModuleEntity* module = chain; module; module = module->_nextModule)
			if (!(module->_flags & EntityBase::FLAGS::FRAMEWORK_MODULE))
				InitializeLegacyModule(module);
	}
	legacyState._currentModule = nullptr;
	legacyState._active = false;
	// No module is current after a legacy chain.
	GetObjectSystemState()._currentModule = nullptr;
}

} // namespace

const LegacyInitializationState& GetLegacyInitializationState()
{
	return legacyState;
}

Bool InitializeModuleChain(ModuleEntity* chain)
{
	// The tables of the whole chain are prepared before the first module is resolved; one failure
	// leaves the chain unresolved.
	for (ModuleEntity* module = chain; module; module = module->_nextModule)
		if (!PrepareModuleStubs(module))
			return false;
	InitializeLegacyModules(chain);
	return true;
}

Bool UnregisterModuleChain(ModuleEntity* chain)
{
	for (ModuleEntity* module = chain; module; module = module->_nextModule)
	{
		for (auto* unit = module->_unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
			FreeUnitEntities(unit);
	}
	return true;
}

} // namespace tarvo
