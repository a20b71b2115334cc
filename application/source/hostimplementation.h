// A static-interface implementation of the host: its function slots lie
// right before its record, as the kernel expects of every implementation.
#pragma once

#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

template <typename TABLE>
struct HostImplementation
{
	TABLE _slots;
	InterfaceImplementation _record;
};

struct HostImplementationNames
{
	// The interface id with its "#1".
	const char* _interfaceId;
	// The configuration key: the id without "#1".
	const char* _configurationKey;
	const char* _implementationName;
};

// Fills the record and defines it in the unit; hashes are the clients' hash
// of each slot (the generated list of the interface).
void DefineHostImplementation(InterfaceImplementation& record, MethodSlot* slots, const UInt* hashes, Int slotCount,
	const HostImplementationNames& names, InterfaceStartFunction start, InterfaceStopFunction stop, TranslationUnitEntity* unit,
	const char* unitPath);

} // namespace tarvo
