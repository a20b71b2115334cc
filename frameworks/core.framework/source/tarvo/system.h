// The client table of "tarvo.System#1": the core's only road to the host's
// memory, output, error and registry services. The host's hook installer fills
// it early in the kernel start; until then every slot is empty.
#pragma once

#include <cstddef>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class Id;
struct EntityBase;
struct ModuleEntity;
struct ConfigurationVariableEntry;
struct MemoryCounter;
struct ThreadLocalRecord;

// The registered modules in registration order.
struct ModuleList
{
	ModuleEntity** _modules;
	Int _count;
};

struct SystemMethodTable
{
	void (*WriteOutput)(const char* line);
	UInt32 (*GetOutputChannels)();
	void* (*Alloc)(Int size, const SourceLocation* location);
	void* (*AllocClear)(Int size, const SourceLocation* location);
	void* (*Realloc)(void* block, Int size, const SourceLocation* location);
	void (*Free)(void* block);
	Int (*GetBlockSize)(const void* block);
	Int (*QueryMemory)(Int kind, Int* reserved, Int* available);
	Bool (*AddMemoryObserver)(Int list, void* callable);
	MemoryCounter* (*SetMemoryThreshold)(Int level);
	Float64 (*GetHostTime)();
	Int (*GetConfigurationVariableCount)();
	Bool (*GetConfigurationVariable)(Int index, ConfigurationVariableEntry* entry);
	Int (*RegisterConfigurationVariable)(const ConfigurationVariableEntry* entry);
	const char* (*GetCriticalLine)(Int index, Int* count);
	Int (*GetEntityList)(Int kind);
	ThreadLocalRecord* (*GetThreadLocalRecord)();
	void* (*SetErrorHook)(void* callable);
	void (*ClearErrorHook)();
	Bool (*InitializeModuleChain)(ModuleEntity* chain);
	Bool (*UnregisterModuleChain)(ModuleEntity* chain);
	ErrorMarker (*HandOverErrorCopy)(ErrorInterface** error);
	ErrorMarker (*HandOverErrorMove)(ErrorInterface** error);
	ErrorInterface** (*GetLastError)();
	void* (*FindEntityEntry)(const Id* key);
	ModuleList (*GetModuleList)();
	Int (*FreeObject)(void* object, void (*destructor)(void* object));
};

inline constexpr Int SYSTEM_METHOD_COUNT = 27;

static_assert(sizeof(SystemMethodTable) == 8 * SYSTEM_METHOD_COUNT);
static_assert(offsetof(SystemMethodTable, Alloc) == 8 * 2);
static_assert(offsetof(SystemMethodTable, Free) == 8 * 5);
static_assert(offsetof(SystemMethodTable, FindEntityEntry) == 8 * 24);
static_assert(offsetof(SystemMethodTable, FreeObject) == 8 * 26);

// This program's or module library's copy of the table.
extern SystemMethodTable systemMethodTable;

} // namespace tarvo
