// AskPasswordMethodImpl, the implementation of "tarvo.AskPasswordMethod#1":
// the process-wide password method. A replacement is one atomic exchange;
// the previous method is released after it.
#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/countedblock.h"
#include "tarvo/objectbase.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.AskPasswordMethod#1";
constexpr Int SLOT_COUNT = 2;

// One strong reference, or null when no method is installed.
constinit void* currentMethod = nullptr;

void SetMethod(void* method)
{
	if (method)
		AddReference(method);
	void* previous = __atomic_exchange_n(&currentMethod, method, __ATOMIC_ACQ_REL);
	if (previous)
		ReleaseObjectRef(previous);
}

void* const* GetMethod()
{
	return &currentMethod;
}

constinit ServiceEntityReferences serviceReferences{};

// The function slots lie right before the implementation record.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> askPasswordMethodImpl{
	{reinterpret_cast<MethodSlot>(&SetMethod), reinterpret_cast<MethodSlot>(&GetMethod)}, {}};

constinit DataType askPasswordMethodType{};

const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/ask_password", &PRIVATE_TARVO_UNIT);
	DefineStaticImplementation(askPasswordMethodImpl,
		{INTERFACE_ID, "tarvo.AskPasswordMethod", "AskPasswordMethodImpl", 0, &BuildServiceInterfaceType, &askPasswordMethodType, nullptr,
			nullptr},
		askPasswordMethodMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
