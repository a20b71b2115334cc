// Initialising entities one at a time: the per-entity step that calls the
// kind's handler, the module initializer through which a first use reaches
// the kernel, and the handlers of translation units and bound declarations.
// On-demand initialisation may start on any thread; one recursive kernel lock
// serialises it, and entity flags are read and written atomically.
#pragma once

#include <mutex>

#include "tarvo/entity.h"

namespace tarvo
{

// Entity flags of the initialisation.
struct ENTITYFLAG
{
	static constexpr UInt32 DISABLED = 0x2;
	static constexpr UInt32 INITIALIZED = 0x4;
	static constexpr UInt32 IN_PROGRESS = 0x8;
	static constexpr UInt32 FAILED = 0x10;
	static constexpr UInt32 HAS_FALLBACK = 0x20;
	static constexpr UInt32 REFERENCED = 0x40;
};

UInt32 LoadFlags(const EntityBase* entity);
void SetFlags(EntityBase* entity, UInt32 flags);
void ClearFlags(EntityBase* entity, UInt32 flags);

// The kernel globals of the object system.
struct ObjectSystemState
{
	Bool _running = false;
	Int _nesting = 0;
	// The module whose group is being initialised; null after a legacy chain.
	ModuleEntity* _currentModule = nullptr;
	// Index of the unit group being initialised inside the current module group.
	Int _currentGroup = -1;
};

ObjectSystemState& GetObjectSystemState();
std::recursive_mutex& GetKernelLock();

// The trace's indentation for the current nesting depth: two blanks per level, at most 200.
const char* GetTraceIndentation();

// The outcome stays in the entity's flags.
void InitializeEntity(EntityBase* entity, const Id* cause);
// The initializer every registered module gets (the kernel's module initializer).
ErrorMarker ModuleInitialize(EntityBase* entity, const Id* cause);

// Handlers of the entity table.
ErrorMarker InitializeUnitDefinitions(EntityBase* unit);
ErrorMarker ResolveUnitDefinitions(EntityBase* unit);
ErrorMarker InitializeBoundDeclarations(EntityBase* definition);
ErrorMarker FreeUnitEntities(EntityBase* unit);

} // namespace tarvo
