// Registers the host's system functions as the implementation "MySystemImpl"
// of "tarvo.System#1", so that every other client of the interface, such as
// the core copy of each module library, reaches the same kernel functions.
#include "mysystem.h"

#include "implementation/kernelmodule.h"
#include "systemforwarders.h"
#include "tarvo/corebindings.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.System#1";

// Start: clears the state word and reports success.
InterfaceStart StartMySystem(InterfaceImplementation* /*implementation*/)
{
	mySystemStateWord = 0;
	return {nullptr, nullptr};
}

constinit EntityReference systemReference{};

} // namespace

constinit UInt mySystemStateWord = 0;
constinit StaticImplementation<SystemMethodTable, SYSTEM_METHOD_COUNT> mySystemImpl{SYSTEM_FORWARDERS, {}};

namespace
{

const bool registered = [] {
	ReferenceInterface(&systemReference, INTERFACE_ID, &PRIVATE_TARVO_UNIT, "tarvo/system", &systemBinding, false);
	DefineStaticImplementation(mySystemImpl,
		{INTERFACE_ID, "tarvo.System", "MySystemImpl", 0, nullptr, nullptr, &StartMySystem, nullptr},
		systemMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

// The records go before the statics they point at.
struct ReleaseAtExit
{
	~ReleaseAtExit() { ReleaseEntityId(&mySystemImpl._record); }
} releaseAtExit;

} // namespace

} // namespace tarvo
