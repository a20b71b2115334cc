// The host's implementation record of "tarvo.System#1": its function slots
// lie directly before its entity, the names and callbacks follow it.
#pragma once

#include "tarvo/entity.h"
#include "tarvo/system.h"

namespace tarvo
{

struct MySystemImplementation
{
	SystemMethodTable _slots;
	EntityBase _entity;
	// The interface id without its "#1", and the implementation's name.
	const char* _interfaceName;
	const char* _implementationName;
	const SystemMethodTable* _ownSlots;
	Int _slotCount;
	// Start: clears the state word and reports success (null).
	ErrorMarker (*_start)(MySystemImplementation* implementation);
	void (*_end)(MySystemImplementation* implementation);
	// Describes the interface; 0, the core provides the description.
	Int (*_declare)();
	UInt _stateWord;
};

extern MySystemImplementation mySystemImpl;

} // namespace tarvo
