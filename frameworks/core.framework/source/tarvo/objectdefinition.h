// The definition of an object (kind 2): a class, error class, data type or
// registry that modules reach through object declarations. Its start builds
// the object and its provider maps the definition's storage to the slot that
// holds the object's shared reference.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

struct ObjectDefinition;

struct ObjectProvider
{
	// The slot holding the object reference, or null when there is none.
	void** (*_getSlot)(void* storage);
};

// The provider of definitions whose storage is the slot itself.
inline void** StorageSlot(void* storage)
{
	return static_cast<void**>(storage);
}

inline constexpr ObjectProvider STORAGE_SLOT_PROVIDER{&StorageSlot};

// The start's error and an Id the caller releases.
struct [[nodiscard]] ObjectStart
{
	ErrorMarker _error;
	Id _id;
};

struct ObjectDefinition : EntityBase
{
	void* _creator;
	UInt _reserved;
	ObjectStart (*_start)(ObjectDefinition* definition);
	void (*_stop)(ObjectDefinition* definition);
	// Null until started.
	const ObjectProvider* _provider;
	void* _storage;
};

} // namespace tarvo
