/*
 * Starts entities when they are first needed, under one recursive lock. ModuleInitialize is the
 * entry: it refuses while the system is not running, starts an untouched entity, then reports a
 * failure or resolves the entity. A definition whose unit has not started makes the whole unit
 * start, and the unit's handler comes back through ModuleInitialize for its definitions. Flags
 * carry the outcome between these steps. Started entities other than units are linked into their
 * owner, so that FreeUnitEntities can free them newest first.
 */
#include "implementation/objectmodel/initialization.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "implementation/objectmodel/atformat.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/legacymodules.h"
#include "implementation/objectmodel/registryhooks.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

namespace
{

constexpr Int MAX_INDENTATION = 200;

constinit ObjectSystemState state{};

struct Indentation
{
	char _blanks[MAX_INDENTATION + 1];

	Indentation()
	{
		memset(_blanks, ' ', MAX_INDENTATION);
		_blanks[MAX_INDENTATION] = 0;
	}
};

const Indentation& Blanks()
{
	static const Indentation blanks;
	return blanks;
}

const char* CauseText(const Id* cause)
{
	return cause ? IdText(*cause) : "";
}

ModuleEntity* ModuleOf(const EntityBase* entity)
{
	return entity->_owner ? entity->_owner->GetModule() : nullptr;
}

const char* ModuleIdText(const EntityBase* entity)
{
	const ModuleEntity* module = ModuleOf(entity);
	return module ? IdText(module->_id) : "";
}

Bool IsUnit(const EntityBase* entity)
{
	return entity->_kind == EntityBase::KIND::TRANSLATION_UNIT;
}

// Needs both the definition flag and the kind: a mere declaration of an object or component gives
// false, so InitializeEntity calls the free handler for it after a failure.
Bool CleansUpAfterFailedStart(const EntityBase* entity)
{
	return (entity->_flags & EntityBase::FLAGS::DEFINITION) &&
		(entity->_kind == EntityBase::KIND::OBJECT || entity->_kind == EntityBase::KIND::COMPONENT);
}

// Making an error resolves its error class, which may come back here failing
// in turn (a class that could not start, or one of another module): the
// nested failure answers with the shared error instead of recursing.
thread_local Bool makingFailureError = false;

ErrorMarker MakeFailureError(
	KERNELERROR kind, const SourceLocation* location, const char* format, std::initializer_list<const char*> arguments)
{
	if (makingFailureError)
		return kernelErrors._sharedIllegalState();
	makingFailureError = true;
	const ErrorMarker error = MakeKernelError(kind, location, format, arguments);
	makingFailureError = false;
	return error;
}

// A handler whose bookkeeping cannot grow fails with the out-of-memory error.
ErrorMarker CallInitializeHandler(EntityBase* entity)
{
	try
	{
		return entityHandlers.Call(EntityHandlers::GROUP::INITIALIZE, entity);
	}
	catch (const std::bad_alloc&)
	{
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
}

// Builds one line piece by piece: each part is written at the current length with the remaining
// room as its limit, so the order of the calls is the order in the line.
void TraceStart(const EntityBase* entity, const Id* cause)
{
	char line[1024];
	Int length = 0;
	const auto append = [&](const char* format, const char* text) {
		length += FormatAt(line + length, Int(sizeof(line)) - length, format, {text});
	};
	append("@", GetTraceIndentation());
	length += FormatAt(line + length, Int(sizeof(line)) - length, "@ [@]", {IdText(entity->_id), GetEntityKindText(Int32(entity->_kind))});
	if (IsUnit(entity))
		append(" [module @]", ModuleIdText(entity));
	if (entity->_kind == EntityBase::KIND::INTERFACE)
		if (const char* name = static_cast<const InterfaceImplementation*>(entity)->_implementationName)
			append(" [implemented by @]", name);
	if (cause)
		append(" [initialization caused by @]", CauseText(cause));
	DebugOutput(OUTPUT_DIAGNOSTIC, line, __LINE__, __FILE__);
}

// Where the current module and unit group come from: the legacy chain while
// one is initialised, else the ordered initialisation.
ModuleEntity* CurrentModule()
{
	const LegacyInitializationState& legacy = GetLegacyInitializationState();
	return legacy._active ? legacy._currentModule : state._currentModule;
}

Int CurrentGroup()
{
	const LegacyInitializationState& legacy = GetLegacyInitializationState();
	return legacy._active ? legacy._currentGroup : state._currentGroup;
}

// Two modules belong together when their search indices differ at most in the lowest bit. Indices
// 6 and 7 give 1 after the exclusive or, which the mask clears to 0; 7 and 8 give 15, which leaves
// 14, so they are apart.
Bool InSameModuleGroup(const ModuleEntity* module, const ModuleEntity* current)
{
	if (!module || !current)
		return false;
	return ((module->_searchIndex ^ current->_searchIndex) & ~Int(1)) == 0;
}

ErrorMarker InitializeOnDemand(EntityBase* entity, const Id* cause)
{
	auto* unit = entity->_owner;
	ModuleEntity* module = unit ? unit->GetModule() : nullptr;
	ModuleEntity* current = CurrentModule();
	// An entity without a module, or no current module (after a legacy
	// chain), counts as another module: nothing is read through a null module.
	if (!module || (module != current && !InSameModuleGroup(module, current)))
	{
		const ErrorMarker error = MakeFailureError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION,
			"Attempt to initialize @ of different module @ [caused by @].",
			{IdText(entity->_id), module ? IdText(module->_id) : "", CauseText(cause)});
		StopAt(__LINE__, __FILE__, "@", {ErrorText(error)._text});
		return error;
	}
	if (unit->_groupIndex != CurrentGroup())
	{
		char group[24];
		snprintf(group, sizeof(group), "%lld", static_cast<long long>(unit->_groupIndex));
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Attempt to initialize @ of different dependency group @ [caused by @].",
			{IdText(entity->_id), group, CauseText(cause)});
		return kernelErrors._sharedIllegalState();
	}
	// A unit in progress is already working through its definitions, so the one asked for starts
	// right here, ahead of its turn in the list. A unit itself also starts here. No error is
	// returned: a failure shows in the flags, which ModuleInitialize checks next.
	if ((LoadFlags(unit) & ENTITYFLAG::IN_PROGRESS) || IsUnit(entity))
	{
		++state._nesting;
		InitializeEntity(entity, cause);
		--state._nesting;
		return nullptr;
	}
	// The unit has not begun, so it is started as a whole and reaches this definition on its way.
	// The call takes the kernel lock again on the same thread.
	return ModuleInitialize(unit, cause);
}

} // namespace

UInt32 LoadFlags(const EntityBase* entity)
{
	return std::atomic_ref<UInt32>(const_cast<UInt32&>(entity->_flags)).load(std::memory_order_acquire);
}

void SetFlags(EntityBase* entity, UInt32 flags)
{
	std::atomic_ref<UInt32>(entity->_flags).fetch_or(flags, std::memory_order_acq_rel);
}

void ClearFlags(EntityBase* entity, UInt32 flags)
{
	std::atomic_ref<UInt32>(entity->_flags).fetch_and(~flags, std::memory_order_acq_rel);
}

ObjectSystemState& GetObjectSystemState()
{
	return state;
}

// Recursive because a handler running under the lock can use another entity and so enter
// ModuleInitialize again on the same thread.
std::recursive_mutex& GetKernelLock()
{
	static std::recursive_mutex lock;
	return lock;
}

const char* GetTraceIndentation()
{
	const Int blanks = state._nesting * 2 < MAX_INDENTATION ? state._nesting * 2 : MAX_INDENTATION;
	// Points into the tail of one shared string of 200 blanks, so nothing is copied. Nesting 3
	// wants 6 blanks and starts at offset 194; nesting 150 is capped at 200 and starts at 0; a
	// negative depth gives the empty end.
	return Blanks()._blanks + (MAX_INDENTATION - (blanks < 0 ? 0 : blanks));
}

void InitializeEntity(EntityBase* entity, const Id* cause)
{
	// Set before the handler runs, so that a use of this entity from inside its own start does not
	// start it a second time.
	SetFlags(entity, ENTITYFLAG::IN_PROGRESS);
	if ((entity->_flags & EntityBase::FLAGS::DEFINITION) && g_showRegistrationProcess > 1)
		TraceStart(entity, cause);
	const ErrorMarker error = CallInitializeHandler(entity);
	ClearFlags(entity, ENTITYFLAG::IN_PROGRESS);
	if (!error)
	{
		if (!IsUnit(entity) && entity->_owner)
		{
			// _state serves as the link to the entity started before this one. Starting A and then
			// B leaves the list as B, A. The link is in place before the INITIALIZED flag is set,
			// and units themselves are not listed.
			entity->_state = reinterpret_cast<UInt>(entity->_owner->_initializedHead);
			entity->_owner->_initializedHead = entity;
		}
		SetFlags(entity, ENTITYFLAG::INITIALIZED);
		return;
	}
	const char* indentation = GetTraceIndentation();
	OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "@  @: Initialization of @ [@] failed.\n@  @",
		{indentation, ModuleIdText(entity), IdText(entity->_id), GetEntityKindText(Int32(entity->_kind)), indentation, ErrorText(error)._text});
	SetFlags(entity, ENTITYFLAG::FAILED);
	// Object and component starts stop what they began themselves; stopping
	// them again here would run their stop functions twice.
	if (!CleansUpAfterFailedStart(entity))
		entityHandlers.Call(EntityHandlers::GROUP::FREE, entity);
}

ErrorMarker ModuleInitialize(EntityBase* entity, const Id* cause)
{
	const std::lock_guard<std::recursive_mutex> guard(GetKernelLock());
	if (!state._running)
	{
		const ErrorMarker error = MakeFailureError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION,
			"Attempt to initialize @ while object system isn't running.", {IdText(entity->_id)});
		StopAt(__LINE__, __FILE__, "@", {ErrorText(error)._text});
		return error;
	}
	// An entity in progress skips the start and goes on to the resolve handler, which is how a
	// circular use gets through. A failed one is not tried again.
	if (!(LoadFlags(entity) & (ENTITYFLAG::INITIALIZED | ENTITYFLAG::IN_PROGRESS | ENTITYFLAG::FAILED)))
		if (ErrorMarker error = InitializeOnDemand(entity, cause))
			return error;
	// Covers both a failure from long ago and one from the start just made, since InitializeEntity
	// reports only through the flags.
	if (LoadFlags(entity) & ENTITYFLAG::FAILED)
		return MakeFailureError(KERNELERROR::UNKNOWN, TARVO_SOURCE_LOCATION, "(Caused by earlier failure of @.)", {IdText(entity->_id)});
	return entityHandlers.Call(EntityHandlers::GROUP::RESOLVE, entity);
}

ErrorMarker InitializeUnitDefinitions(EntityBase* entity)
{
	auto* unit = static_cast<TranslationUnitEntity*>(entity);
	const Bool legacy = GetLegacyInitializationState()._active;
	for (EntityBase* definition = unit->_definitionsHead; definition; definition = definition->_next)
	{
		if (LoadFlags(definition) & ENTITYFLAG::DISABLED)
			continue;
		if (legacy)
		{
			const auto kind = definition->_kind;
			if (kind == EntityBase::KIND::VIRTUAL_INTERFACE || kind == EntityBase::KIND::INTERFACE)
			{
				const ErrorMarker error =
					MakeKernelError(KERNELERROR::UNKNOWN, TARVO_SOURCE_LOCATION, "Interfaces must not be defined in legacy modules.", {});
				StopAt(__LINE__, __FILE__, "@", {ErrorText(error)._text});
				return error;
			}
			// While a legacy chain is active, only objects, components and initializations are
			// started. Other kinds are passed over, except interfaces, which end the unit with an
			// error above.
			if (kind != EntityBase::KIND::OBJECT && kind != EntityBase::KIND::COMPONENT && kind != EntityBase::KIND::INITIALIZATION)
				continue;
		}
		// The unit is in progress while its handler runs, so this call starts the definition
		// directly instead of starting the unit again. One that an earlier definition already
		// pulled in is only resolved. The first error leaves the rest unstarted.
		if (ErrorMarker error = ModuleInitialize(definition, nullptr))
			return error;
	}
	return nullptr;
}

// Disabled definitions are passed over as in the start, and the first error ends the walk.
ErrorMarker ResolveUnitDefinitions(EntityBase* entity)
{
	auto* unit = static_cast<TranslationUnitEntity*>(entity);
	for (EntityBase* definition = unit->_definitionsHead; definition; definition = definition->_next)
	{
		if (LoadFlags(definition) & ENTITYFLAG::DISABLED)
			continue;
		if (ErrorMarker error = entityHandlers.Call(EntityHandlers::GROUP::RESOLVE, definition))
			return error;
	}
	return nullptr;
}

// Walks the chain that begins in the definition's _extra and continues through each declaration's
// own _extra. The first declaration already handled ends the walk rather than being skipped. A
// declaration that fails here does not stop the others; its failure stays in its flags and the
// result is still null.
ErrorMarker InitializeBoundDeclarations(EntityBase* definition)
{
	for (auto* declaration = static_cast<EntityBase*>(definition->_extra); declaration;
		 declaration = static_cast<EntityBase*>(declaration->_extra))
	{
		// One in progress is being initialised further up this thread's
		// stack: its start failing made an error whose class came back here.
		if (LoadFlags(declaration) & (ENTITYFLAG::INITIALIZED | ENTITYFLAG::FAILED | ENTITYFLAG::IN_PROGRESS))
			break;
		InitializeEntity(declaration, nullptr);
	}
	return nullptr;
}

ErrorMarker FreeUnitEntities(EntityBase* entity)
{
	auto* unit = static_cast<TranslationUnitEntity*>(entity);
	while (EntityBase* initialized = unit->_initializedHead)
	{
		// The entity is unlinked and its link cleared before the handler is called, so the list is
		// consistent if the handler comes back to it. Handler errors are not passed on, and the
		// loop runs until the list is empty.
		unit->_initializedHead = reinterpret_cast<EntityBase*>(initialized->_state);
		initialized->_state = 0;
		entityHandlers.Call(EntityHandlers::GROUP::FREE, initialized);
	}
	return nullptr;
}

} // namespace tarvo
