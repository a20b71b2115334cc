// The implementing side of a static interface: a definition of kind 1 whose
// function slots lie right before the record. Several implementations of one
// interface may be linked; the configuration key named after the interface
// chooses the one that takes part.
#pragma once

#include "tarvo/interfacebinding.h"

namespace tarvo
{

struct InterfaceImplementation : EntityBase
{
	// Flag 0x800: off unless the configuration names this implementation.
	static constexpr UInt32 OFF_BY_DEFAULT = 0x800;

	// The interface id without its "#1" suffix, for example "tarvo.RunLoop".
	const char* _configurationKey;
	// For example "CmdLineRunLoopImpl".
	const char* _implementationName;
	MethodSlot* _functions;
	UInt* _methodHashes;
	Int _slotCount;
};

} // namespace tarvo
