// The unit of StackTraceImpl, the implementation of "tarvo.StackTrace#1". It
// uses nothing of "tarvo.System#1", so symbols can be looked up whether or
// not the system services started.
#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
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

constinit ServiceEntityReferences serviceReferences{};

// The function slots lie right before the implementation record.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> stackTraceImpl{{reinterpret_cast<MethodSlot>(&GetSymbolForAddress)}, {}};
// The reference type of the interface, filled and registered when it starts.
DataType stackTraceType{Id("uninitialized")};

const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/stacktrace", &PRIVATE_TARVO_UNIT);
	DefineStaticImplementation(stackTraceImpl,
		{INTERFACE_ID, "tarvo.StackTrace", "StackTraceImpl", 0, &BuildPlainInterfaceType, &stackTraceType, nullptr, nullptr},
		stackTraceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		ReleaseEntityId(&stackTraceImpl._record);
		stackTraceType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

} // namespace tarvo
