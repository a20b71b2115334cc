/*
 * Fills caller-owned entity records in place and threads them into intrusive singly linked lists.
 * A definition passes through three steps: PrepareDefinition checks the record and returns the
 * flags to keep, FillDefinition writes the common head, and AppendDefinition hangs it on its
 * owner. Translation units and declarations are linked to their module, references to their unit,
 * and modules to the global list that FindModule walks. No step takes a lock or allocates a
 * record, and a broken precondition traps instead of returning an error.
 */
#include <cstring>

#include "tarvo/entity.h"
#include "tarvo/interfacebinding.h"

// Constant initialisation puts the null head in place before any static initialiser runs, so a
// DefineModule call made during start-up cannot have its entry overwritten later.
constinit tarvo::ModuleEntity* g_privateModules = nullptr;

namespace tarvo
{

namespace
{

using FLAGS = EntityBase::FLAGS;

void CheckFlags(UInt32 flags)
{
	// Kernel-state bits are accepted only on a class proxy; on any other record they trap.
	if ((flags & FLAGS::KERNEL_STATE_MASK) && !(flags & FLAGS::CLASS_PROXY))
		TARVO_TRAP();
}

// Preconditions and freshness shared by the definition operations; returns the
// flags the record keeps from before.
UInt32 PrepareDefinition(EntityBase* entity, EntityBase::KIND kind, const Id& id, const TranslationUnitEntity* owner, UInt32 flags,
	Bool alwaysFresh)
{
	CheckFlags(flags);
	// An entity without an owner may have an empty id, an owned one may not.
	if (owner && id.IsEmpty())
		TARVO_TRAP();
	// Virtual interfaces and class proxies may be defined over a used record: their old flags are
	// dropped and the blank-record test below is skipped.
	if (!alwaysFresh && (kind == EntityBase::KIND::VIRTUAL_INTERFACE || (flags & FLAGS::CLASS_PROXY)))
	{
		entity->_flags = 0;
		return 0;
	}
	// A blank record has kind VIRTUAL_INTERFACE, no owner and state 0. FillDefinition changes the
	// kind, so defining the same module or unit record twice traps here.
	if (entity->_kind != EntityBase::KIND::VIRTUAL_INTERFACE || entity->_owner || entity->_state)
		TARVO_TRAP();
	// Bits set on a record while it was still blank survive, because FillDefinition ORs them into
	// the new flags.
	return entity->_flags;
}

// Keeps definition order through the tail pointer: A, then B gives head A, A's _next B and tail B.
// An entity without an owner ends up in no list.
void AppendDefinition(TranslationUnitEntity* owner, EntityBase* entity)
{
	entity->_next = nullptr;
	entity->_extra = nullptr;
	if (!owner)
		return;
	if (owner->_definitionsTail)
		owner->_definitionsTail->_next = entity;
	else
		owner->_definitionsHead = entity;
	owner->_definitionsTail = entity;
}

void FillDefinition(EntityBase* entity, EntityBase::KIND kind, const Id& id, TranslationUnitEntity* owner, UInt32 previousFlags, UInt32 flags)
{
	entity->_id = id;
	entity->_kind = kind;
	entity->_owner = owner;
	entity->_state = 0;
	entity->_flags = previousFlags | flags | FLAGS::DEFINITION | FLAGS::REGISTERED;
}

// An unlinked reference is filled but joins no list: its _next stays as it was and the unit is not
// touched.
void FillReference(EntityReference* reference, EntityReference::KIND kind, const char* id, TranslationUnitEntity* unit, const char* header,
	InterfaceBinding* declaration, Bool unlinked)
{
	if (!id)
		TARVO_TRAP();
	reference->_definition = nullptr;
	reference->_presetDefinition = nullptr;
	reference->_declaration = declaration;
	reference->_header = header;
	reference->_kind = kind;
	reference->_id = id;
	if (unlinked)
		return;
	// Inserting at the head makes the list run from the newest reference to the oldest.
	reference->_next = unit->_referencesHead;
	unit->_referencesHead = reference;
}

} // namespace

// Returns a pointer into sourcePath, not a copy. A backslash counts only when there is no slash at
// all: "src/a.cpp" and "src\a.cpp" both give "a.cpp", but "x/y\a.cpp" gives "y\a.cpp".
const char* GetUnitIdText(const char* sourcePath)
{
	if (const char* slash = strrchr(sourcePath, '/'))
		return slash + 1;
	if (const char* backslash = strrchr(sourcePath, '\\'))
		return backslash + 1;
	return sourcePath;
}

const Id& TranslationUnitEntity::GetModuleId() const
{
	return GetModule()->_id;
}

ModuleEntity* ModuleEntity::FindModule(const Id& id) const
{
	if (!_listHead)
		return nullptr;
	// Modules without FRAMEWORK_MODULE are passed over even when their id matches. DefineModule
	// inserts at the head, so of two equal ids the later definition is found.
	for (ModuleEntity* module = *_listHead; module; module = module->_nextModule)
		if ((module->_flags & FLAGS::FRAMEWORK_MODULE) && module->_id == id)
			return module;
	return nullptr;
}

// The unit is its own owner, so it needs a non-empty id. Its _next links the module's units, which
// is why AppendDefinition is not used here.
void RegisterTranslationUnit(TranslationUnitEntity* unit, ModuleEntity* module, const char* sourcePath, UInt32 flags)
{
	const Id id(GetUnitIdText(sourcePath));
	const UInt32 previous = PrepareDefinition(unit, EntityBase::KIND::TRANSLATION_UNIT, id, unit, flags, false);
	FillDefinition(unit, EntityBase::KIND::TRANSLATION_UNIT, id, unit, previous, flags);
	unit->_next = module->_unitsHead;
	module->_unitsHead = unit;
	unit->_extra = module;
	unit->_groupIndex = -1;
	unit->_searchIndex = -2;
	unit->_lowLink = -1;
}

void DefineEntity(EntityBase* entity, EntityBase::KIND kind, const Id& id, TranslationUnitEntity* owner, const char* /*sourcePath*/, UInt32 flags)
{
	// Must come before FillDefinition, which overwrites the kind, owner and state tested here.
	const UInt32 previous = PrepareDefinition(entity, kind, id, owner, flags, false);
	FillDefinition(entity, kind, id, owner, previous, flags);
	AppendDefinition(owner, entity);
}

void DefineInitialization(InitializationEntity* entity, const char* sourcePath, InitializationFunction startup, ShutdownFunction shutdown,
	TranslationUnitEntity* owner)
{
	const Id id(GetUnitIdText(sourcePath));
	const UInt32 previous = PrepareDefinition(entity, EntityBase::KIND::INITIALIZATION, id, owner, 0, true);
	FillDefinition(entity, EntityBase::KIND::INITIALIZATION, id, owner, previous, 0);
	entity->_startup = startup;
	entity->_shutdown = shutdown;
	entity->_shutdownInvoker = nullptr;
	// The invoker stays null without a shutdown function, so it never receives a null function
	// from this record.
	if (shutdown)
		entity->_shutdownInvoker = [](ShutdownFunction function) { function(); };
	AppendDefinition(owner, entity);
}

void DefineModule(ModuleEntity* module, const char* moduleId, TranslationUnitEntity* unit, UInt32 flags)
{
	// An id already in the record wins; moduleId is used only when there is none.
	const Id id = module->_id.IsPopulated() ? module->_id : Id(moduleId);
	const UInt32 previous = PrepareDefinition(module, EntityBase::KIND::MODULE, id, unit, flags, false);
	FillDefinition(module, EntityBase::KIND::MODULE, id, unit, previous, flags);
	AppendDefinition(unit, module);
	module->_nextModule = g_privateModules;
	g_privateModules = module;
	// Points at the head variable, not at the current first module, so FindModule on this module
	// also sees modules defined later.
	module->_listHead = &g_privateModules;
}

// Links a declaration into the module of its unit, newest first. The record must have a
// pointer-sized word directly after its EntityBase, because the last step clears that word.
void RegisterModuleDeclaration(EntityBase* entity, EntityBase::KIND kind, const Id& id, TranslationUnitEntity* unit, UInt32 flags)
{
	CheckFlags(flags);
	if (id.IsEmpty())
		TARVO_TRAP();
	UInt32 previous = 0;
	// The same reuse rule as in PrepareDefinition, but the id is required in every case.
	if (kind == EntityBase::KIND::VIRTUAL_INTERFACE || (flags & FLAGS::CLASS_PROXY))
		entity->_flags = 0;
	else if (entity->_kind != EntityBase::KIND::VIRTUAL_INTERFACE || entity->_owner || entity->_state)
		TARVO_TRAP();
	else
		previous = entity->_flags;
	// A module that is declared and defined in one record keeps the id it already has, as in
	// DefineModule.
	const Bool keepId = kind == EntityBase::KIND::MODULE && (flags & FLAGS::DEFINITION) && entity->_id.IsPopulated();
	if (!keepId)
		entity->_id = id;
	entity->_kind = kind;
	entity->_owner = unit;
	entity->_state = 0;
	entity->_flags = previous | flags | FLAGS::REGISTERED;
	ModuleEntity* module = unit->GetModule();
	entity->_next = module->_declarationsHead;
	module->_declarationsHead = entity;
	entity->_extra = nullptr;
	// The definition word that follows the head of a declaration record.
	*reinterpret_cast<EntityBase**>(entity + 1) = nullptr;
}

void RegisterModuleDeclarationByName(EntityBase* entity, EntityBase::KIND kind, const char* id, TranslationUnitEntity* unit, UInt32 flags)
{
	RegisterModuleDeclaration(entity, kind, Id(id), unit, flags);
}

void ReferenceInterface(EntityReference* reference, const char* id, TranslationUnitEntity* unit, const char* header, InterfaceBinding* declaration,
	Bool unlinked)
{
	FillReference(reference, EntityReference::KIND::INTERFACE, id, unit, header, declaration, unlinked);
	// Marks the binding itself, so the mark is set even when the reference is unlinked.
	if (declaration)
		declaration->_flags |= FLAGS::REFERENCED;
}

void ReferenceObject(EntityReference* reference, TranslationUnitEntity* unit, const char* id, const char* header, Bool unlinked)
{
	FillReference(reference, EntityReference::KIND::OBJECT, id, unit, header, nullptr, unlinked);
}

void ReferenceComponent(EntityReference* reference, const char* id, const char* header, TranslationUnitEntity* unit, Bool unlinked)
{
	FillReference(reference, EntityReference::KIND::COMPONENT, id, unit, header, nullptr, unlinked);
}

void ReferenceDependency(EntityReference* reference, const char* id, TranslationUnitEntity* unit, EntityBase* target)
{
	FillReference(reference, EntityReference::KIND::DEPENDENCY, id, unit, nullptr, nullptr, false);
	// The target is known at once, so both pointers are set here, after FillReference has cleared
	// them.
	reference->_definition = target;
	reference->_presetDefinition = target;
}

// Makes a component record with no id, owner or list. It does not test for a blank record, and
// resetting _id requires that the field already holds a valid Id.
void PrepareComponentDescriptor(EntityBase* entity)
{
	entity->_kind = EntityBase::KIND::COMPONENT;
	entity->_id.Reset();
	entity->_owner = nullptr;
	entity->_state = 0;
	entity->_flags = FLAGS::DEFINITION | FLAGS::REGISTERED;
	entity->_next = nullptr;
	entity->_extra = nullptr;
}

void ReleaseEntityId(EntityBase* entity)
{
	entity->_id.Reset();
}

} // namespace tarvo
