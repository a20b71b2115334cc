// MiscImpl, the implementation of "tarvo.Misc#1": the floating-point mode
// switch, handed on to the platform layer.
#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "sys_linux/mac_tools.h"
#include "tarvo/coreclienttables.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.Misc#1";
constexpr Int SLOT_COUNT = 1;

constinit ServiceEntityReferences serviceReferences{};

// The function slots lie right before the implementation record.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> miscImplementation{{reinterpret_cast<MethodSlot>(&ReturnNullHook)}, {}};

constinit DataType miscType{};

const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/floatingpoint", &PRIVATE_TARVO_UNIT);
	DefineStaticImplementation(miscImplementation, {INTERFACE_ID, "tarvo.Misc", "MiscImpl", 0, &BuildServiceInterfaceType, &miscType, nullptr, nullptr},
		miscMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
