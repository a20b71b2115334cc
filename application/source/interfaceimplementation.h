// The implementing side of a static interface as a unit defines it: its
// function slots lie directly before its entity, the names and callbacks
// follow it.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

template <typename SLOTS>
struct InterfaceImplementation
{
	SLOTS _slots;
	EntityBase _entity;
	// The interface id without its "#1", and the implementation's name.
	const char* _interfaceName;
	const char* _implementationName;
	const SLOTS* _ownSlots;
	Int _slotCount;
	// Start: clears the state word and reports success (null).
	ErrorMarker (*_start)(InterfaceImplementation* implementation);
	void (*_end)(InterfaceImplementation* implementation);
	// Describes the interface; 0 when the core provides the description.
	Int (*_declare)();
	UInt _stateWord;
};

} // namespace tarvo
