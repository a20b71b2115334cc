// The machine-information dictionary: gathered on the first request, then
// shared by reference.
#pragma once

#include <atomic>

#include "sys_linux/machinefacts.h"
#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

// A new reference to the dictionary (null stands for the empty one). Never
// fails: after a failed build it is empty, and the next call builds again.
// Safe from any thread; one caller builds while the others wait.
DataDictionaryRecord* GetMachineInfo();

// Drops the process's reference; the state stays built, so later calls
// answer the empty dictionary.
void ReleaseMachineInfo();

namespace internal
{

enum class MACHINEINFOSTATE : Int32
{
	NOT_BUILT = 0,
	BUILDING = 1,
	BUILT = 2,
};

extern std::atomic<MACHINEINFOSTATE> machineInfoState;
// Where the facts come from; tests put fakes in.
extern const MachineFactSources* machineFactSources;

} // namespace internal

} // namespace tarvo
