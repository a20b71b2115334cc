// Registers the host's system functions as the implementation "MySystemImpl"
// of "tarvo.System#1", so that every other client of the interface, such as
// the core copy of each module library, reaches the same kernel functions.
#include "mysystem.h"

#include "implementation/kernelmodule.h"
#include "systemforwarders.h"
#include "tarvo/corebindings.h"
#include "tarvo/methodhash.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.System#1";

// The clients' hash of each slot: the interface, the operation and its function type.
constexpr UInt METHOD_HASHES[SYSTEM_METHOD_COUNT] = {
	HashMethod(INTERFACE_ID, "WriteOutput", "void(const char*)"),
	HashMethod(INTERFACE_ID, "GetOutputChannels", "UInt32()"),
	HashMethod(INTERFACE_ID, "Alloc", "void*(Int, const SourceLocation*)"),
	HashMethod(INTERFACE_ID, "AllocClear", "void*(Int, const SourceLocation*)"),
	HashMethod(INTERFACE_ID, "Realloc", "void*(void*, Int, const SourceLocation*)"),
	HashMethod(INTERFACE_ID, "Free", "void(void*)"),
	HashMethod(INTERFACE_ID, "GetBlockSize", "Int(const void*)"),
	HashMethod(INTERFACE_ID, "QueryMemory", "Int(Int, Int*, Int*)"),
	HashMethod(INTERFACE_ID, "AddMemoryObserver", "Bool(Int, void*)"),
	HashMethod(INTERFACE_ID, "SetMemoryThreshold", "MemoryCounter*(Int)"),
	HashMethod(INTERFACE_ID, "GetHostTime", "Float64()"),
	HashMethod(INTERFACE_ID, "GetConfigurationVariableCount", "Int()"),
	HashMethod(INTERFACE_ID, "GetConfigurationVariable", "Bool(Int, ConfigurationVariableEntry*)"),
	HashMethod(INTERFACE_ID, "RegisterConfigurationVariable", "Int(const ConfigurationVariableEntry*)"),
	HashMethod(INTERFACE_ID, "GetCriticalLine", "const char*(Int, Int*)"),
	HashMethod(INTERFACE_ID, "GetEntityList", "Int(Int)"),
	HashMethod(INTERFACE_ID, "GetThreadLocalRecord", "ThreadLocalRecord*()"),
	HashMethod(INTERFACE_ID, "SetErrorHook", "void*(void*)"),
	HashMethod(INTERFACE_ID, "ClearErrorHook", "void()"),
	HashMethod(INTERFACE_ID, "InitializeModuleChain", "Bool(ModuleEntity*)"),
	HashMethod(INTERFACE_ID, "UnregisterModuleChain", "Bool(ModuleEntity*)"),
	HashMethod(INTERFACE_ID, "HandOverErrorCopy", "ErrorMarker(ErrorInterface**)"),
	HashMethod(INTERFACE_ID, "HandOverErrorMove", "ErrorMarker(ErrorInterface**)"),
	HashMethod(INTERFACE_ID, "GetLastError", "ErrorInterface**()"),
	HashMethod(INTERFACE_ID, "FindEntityEntry", "void*(const Id*)"),
	HashMethod(INTERFACE_ID, "GetModuleList", "ModuleList()"),
	HashMethod(INTERFACE_ID, "FreeObject", "Int(void*, void (*)(void*))"),
};

constinit UInt methodHashes[SYSTEM_METHOD_COUNT]{};

// Start: clears the state word and reports success.
InterfaceStart StartMySystem(InterfaceImplementation* /*implementation*/)
{
	mySystemStateWord = 0;
	return {nullptr, nullptr};
}

constinit EntityReference systemReference{};

} // namespace

constinit UInt mySystemStateWord = 0;
constinit HostImplementation<SystemMethodTable> mySystemImpl{SYSTEM_FORWARDERS, {}};

namespace
{

const bool registered = [] {
	ReferenceInterface(&systemReference, INTERFACE_ID, &PRIVATE_TARVO_UNIT, "tarvo/system", &systemBinding, false);
	DefineHostImplementation(mySystemImpl._record, reinterpret_cast<MethodSlot*>(&mySystemImpl._slots), METHOD_HASHES, methodHashes,
		SYSTEM_METHOD_COUNT, {INTERFACE_ID, "tarvo.System", "MySystemImpl"}, &StartMySystem, nullptr, &PRIVATE_TARVO_UNIT,
		TARVO_UNIT_PATH);
	return true;
}();

// The records go before the statics they point at.
struct ReleaseAtExit
{
	~ReleaseAtExit() { ReleaseEntityId(&mySystemImpl._record); }
} releaseAtExit;

} // namespace

} // namespace tarvo
