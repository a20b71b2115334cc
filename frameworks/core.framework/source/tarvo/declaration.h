// Declarations: static records through which code reaches an entity that
// another unit or module defines. The kernel connects a declaration to its
// definition at start; the value is filled when the definition is initialised,
// which happens at the latest on first use.
//
// States: unresolved (definition and value null), pending (definition set,
// value null), resolved (value set). Users never read the words directly; they
// call GetValue(), which is the one first-use rule of the framework:
//   1. a value that is set is used;
//   2. otherwise a pending definition is initialised through the core module's
//      initializer and the value is read again;
//   3. a value that is still null means the entity is missing: the caller takes
//      its neutral path (a default object, a shared error, or nothing).
#pragma once

#include <atomic>

#include "tarvo/entity.h"

namespace tarvo
{

// Registered with RegisterModuleDeclaration(ByName); the definition word must
// follow the head directly, registration clears it.
struct Declaration : EntityBase
{
	// The entity to initialise on first use; set by the kernel, null while
	// nothing is pending.
	EntityBase* _definition;
	// What users read: for an object declaration the address of the slot that
	// holds the entity's object reference; for an interface binding its client
	// table.
	void* _value;

	EntityBase* GetDefinition() const
	{
		return std::atomic_ref<EntityBase*>(const_cast<EntityBase*&>(_definition)).load(std::memory_order_acquire);
	}

	// The value, resolving a pending definition first; null when the entity is
	// missing. Safe on any thread: initialising a definition once is the module
	// initializer's task.
	void* GetValue();
};

// A declaration of an object (class, error class, data type, registry): its
// value is the address of the slot that holds the object reference.
struct ObjectDeclaration : Declaration
{
	// The declared object, resolved on first use; null when it is missing.
	void* GetObject()
	{
		void* const* slot = static_cast<void* const*>(GetValue());
		return slot ? *slot : nullptr;
	}
};

// Initialises a definition through the core module's initializer on behalf of
// the declaration with the given Id; the initializer's result (null on
// success). Without an installed initializer the assertion
// "PRIVATE_TARVO_MODULE.GetInitializer()" is reported, nothing is called and
// the declaration stays unresolved (its value null), so callers reading the
// value again take their neutral path.
[[nodiscard]] ErrorMarker ResolveDeclaration(EntityBase* definition, const Id& declarationId);

// Calls the core module's initializer; false (after the assertion report) when
// none is installed. `result` receives the initializer's result.
[[nodiscard]] Bool CallCoreModuleInitializer(EntityBase* definition, const Id& declarationId, ErrorMarker& result);

// Kernel state bits that the core reads.
struct ENTITYSTATE
{
	static constexpr UInt32 INITIALIZED = 0x4;
	static constexpr UInt32 RESOLVED = 0x40;
};

// True when the kernel has initialised the entity (state bit 0x4).
inline Bool IsEntityInitialized(const EntityBase& entity)
{
	const UInt32 flags = std::atomic_ref<UInt32>(const_cast<UInt32&>(entity._flags)).load(std::memory_order_acquire);
	return (flags & ENTITYSTATE::INITIALIZED) != 0;
}

// True when the declaration and its definition both carry state bit 0x4: the
// declared entity is bound and its implementation initialised.
inline Bool IsDeclarationInitialized(const Declaration& declaration)
{
	if (!IsEntityInitialized(declaration))
		return false;
	const EntityBase* definition = declaration.GetDefinition();
	return definition && IsEntityInitialized(*definition);
}

} // namespace tarvo
