// The unit of StackTraceImpl, the implementation of "tarvo.StackTrace#1".
#include "implementation/kernelmodule.h"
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
constinit EntityReference systemReference{};

// The function slots lie right before the implementation record.
struct StackTraceImplementation
{
	MethodSlot _slots[SLOT_COUNT];
	InterfaceImplementation _record;
};

StackTraceImplementation stackTraceImpl{{reinterpret_cast<MethodSlot>(&GetSymbolForAddress)}, {}};

InterfaceStart StartStackTrace(InterfaceImplementation* /*implementation*/)
{
	return {nullptr, nullptr};
}

void StopStackTrace(InterfaceImplementation* /*implementation*/) {}

const bool registered = [] {
	ReferenceInterface(&stackTraceReference, INTERFACE_ID, &PRIVATE_TARVO_UNIT, "tarvo/stacktrace", nullptr, false);
	ReferenceInterface(&systemReference, "tarvo.System#1", &PRIVATE_TARVO_UNIT, "tarvo/system", nullptr, false);
	InterfaceImplementation& record = stackTraceImpl._record;
	record._configurationKey = "tarvo.StackTrace";
	record._implementationName = "StackTraceImpl";
	record._functions = stackTraceImpl._slots;
	record._methodHashes = stackTraceMethodHashes;
	record._slotCount = SLOT_COUNT;
	record._start = &StartStackTrace;
	record._stop = &StopStackTrace;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(INTERFACE_ID), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit() { ReleaseEntityId(&stackTraceImpl._record); }
} releaseAtExit;

} // namespace

} // namespace tarvo
