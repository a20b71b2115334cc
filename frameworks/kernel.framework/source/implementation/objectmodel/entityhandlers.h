// The per-kind work of the ordered initialisation: binding declarations to
// their definitions (static-interface tables by method hash, object-interface
// offsets, object slots, component copies) and starting and stopping
// definitions. Each handler takes the entity and returns null or an error.
#pragma once

#include <atomic>

#include "tarvo/entity.h"

namespace tarvo
{

// The object-model state: 0 not running, 2 started, 3 method-table layout begun, 1 shutting down.
struct OBJECTMODELSTATE
{
	static constexpr Int32 NOT_RUNNING = 0;
	static constexpr Int32 SHUTTING_DOWN = 1;
	static constexpr Int32 STARTED = 2;
	static constexpr Int32 LAYING_OUT = 3;
};

// Read on every object release, so the state is read in place; hidden (the
// kernel is linked into the program), so that the read is one load.
extern std::atomic<Int32> objectModelState __attribute__((visibility("hidden")));
inline Int32 GetObjectModelState()
{
	return objectModelState.load(std::memory_order_acquire);
}
void SetObjectModelState(Int32 state);
// True while the tear-down frees the entities: what their stops release
// (prototypes, held objects) goes in order, it does not dangle.
Bool IsFreeingEntities();
void SetFreeingEntities(Bool freeing);

// The bytes every class method table must hold; object-interface offsets are
// handed out from it, the first at byte 3136.
Int GetMethodTableExtent();
void ResetMethodTableExtent();
inline constexpr Int FIRST_INTERFACE_OFFSET = 3136;

// Settings of the binding (the object model declares them).
extern Bool g_warnOnOutdatedMTable;

ErrorMarker BindObjectInterfaceDeclaration(EntityBase* entity);
ErrorMarker BindInterfaceMethods(EntityBase* entity);
ErrorMarker BindObjectDeclaration(EntityBase* entity);
ErrorMarker BindComponentDeclaration(EntityBase* entity);
ErrorMarker AssignInterfaceMTableOffset(EntityBase* entity);
ErrorMarker StartInterfaceImplementation(EntityBase* entity);
ErrorMarker StartObjectDefinition(EntityBase* entity);
ErrorMarker StartComponentDefinition(EntityBase* entity);
ErrorMarker RunInitializationStart(EntityBase* entity);
ErrorMarker UnbindObjectDeclaration(EntityBase* entity);
ErrorMarker UnbindComponentDeclaration(EntityBase* entity);
ErrorMarker StopInterfaceImplementation(EntityBase* entity);
ErrorMarker StopObjectDefinition(EntityBase* entity);
ErrorMarker StopComponentDefinition(EntityBase* entity);
ErrorMarker RunInitializationStop(EntityBase* entity);

// Fills the 3 × 16 handlers and the module initializer.
void FillEntityHandlerTable();

// The interface-table bucket of a component: ((word without bit 51) × 1737350767 mod 2^64) mod 389.
Int ComputeInterfaceTableHash(const Id& id);

} // namespace tarvo
