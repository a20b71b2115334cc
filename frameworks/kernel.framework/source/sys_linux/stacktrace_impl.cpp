// The unit of StackTraceImpl, the implementation of "tarvo.StackTrace#1". It
// uses nothing of "tarvo.System#1", so symbols can be looked up whether or
// not the system services started.
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "sys_linux/symbollookup.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/coreclienttables.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.StackTrace#1";
constexpr Int SLOT_COUNT = 1;

constinit EntityReference stackTraceReference{};

// The function slots lie right before the implementation record.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> stackTraceImpl{{reinterpret_cast<MethodSlot>(&GetSymbolForAddress)}, {}};

const bool registered = [] {
	ReferenceInterface(&stackTraceReference, INTERFACE_ID, &PRIVATE_TARVO_UNIT, "tarvo/stacktrace", nullptr, false);
	DefineStaticImplementation(stackTraceImpl, {INTERFACE_ID, "tarvo.StackTrace", "StackTraceImpl", 0, nullptr, nullptr, nullptr, nullptr},
		stackTraceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit() { ReleaseEntityId(&stackTraceImpl._record); }
} releaseAtExit;

} // namespace

} // namespace tarvo
