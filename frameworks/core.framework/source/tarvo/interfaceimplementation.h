// The implementing side of a static interface: a definition of kind 1 whose
// function slots lie right before the record. Several implementations of one
// interface may be linked; the configuration key named after the interface
// chooses the one that takes part.
#pragma once

#include "tarvo/interfacebinding.h"

namespace tarvo
{

struct DataType;
struct InterfaceImplementation;

// Fills the type of references to the interface and registers it.
using InterfaceTypeBuilder = void (*)(DataType* type, const Id& id, InterfaceImplementation* implementation);

// What an implementation's start gives: the error, and the value handed to
// every binding (the interface's default object).
struct [[nodiscard]] InterfaceStart
{
	ErrorMarker _error;
	void* _value;
};

using InterfaceStartFunction = InterfaceStart (*)(InterfaceImplementation* implementation);
using InterfaceStopFunction = void (*)(InterfaceImplementation* implementation);

struct InterfaceImplementation : EntityBase
{
	// Flag 0x800: off unless the configuration names this implementation.
	static constexpr UInt32 OFF_BY_DEFAULT = 0x800;

	// The interface id without its "#1" suffix, for example "tarvo.RunLoop".
	const char* _configurationKey;
	// For example "CmdLineRunLoopImpl".
	const char* _implementationName;
	MethodSlot* _functions;
	const UInt* _methodHashes;
	Int _slotCount;
	// Each of these may be null.
	InterfaceTypeBuilder _typeBuilder;
	// Built when its size is positive.
	DataType* _dataType;
	InterfaceStartFunction _start;
	InterfaceStopFunction _stop;
	void* _startValue;
};

} // namespace tarvo
