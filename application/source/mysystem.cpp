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

ErrorMarker StartMySystem(MySystemImplementation* implementation)
{
	implementation->_stateWord = 0;
	return nullptr;
}

void EndMySystem(MySystemImplementation* /*implementation*/) {}

Int DeclareMySystem()
{
	return 0;
}

constinit EntityReference systemReference{};

} // namespace

constinit MySystemImplementation mySystemImpl{
	SYSTEM_FORWARDERS, {}, "tarvo.System", "MySystemImpl", &mySystemImpl._slots, SYSTEM_METHOD_COUNT, &StartMySystem, &EndMySystem,
	&DeclareMySystem, 0};

namespace
{

const bool registered = [] {
	ReferenceInterface(&systemReference, "tarvo.System#1", &PRIVATE_TARVO_UNIT, "tarvo/system", &systemBinding, false);
	DefineEntity(&mySystemImpl._entity, EntityBase::KIND::INTERFACE, Id("tarvo.System#1"), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH,
		0);
	return true;
}();

// The records go before the statics they point at.
struct ReleaseAtExit
{
	~ReleaseAtExit() { ReleaseEntityId(&mySystemImpl._entity); }
} releaseAtExit;

} // namespace

} // namespace tarvo
