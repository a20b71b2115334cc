#include "implementation/jobs/rcu_impl.h"

#include "implementation/jobs/jobinterfacetypes.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "tarvo/rcu.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"
#include "thread/epoch.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace RCUImpl
{

void DeferCall(void (*function)(void* data), void* data)
{
	// Read before the lock: a call may only become due later than this.
	const Int epoch = GetEpoch();
	CoreThread* thread = GetCurrentCoreThread();
	// Alien records (no record of its own, the timer thread, assimilated
	// threads) are not in the list the grace step walks.
	DeferredCallbackList& list = thread && !thread->alien ? thread->deferred : GetOutsideDeferredCalls();
	if (!list.Append(epoch, function, data))
		ReportDroppedDeferredCall(function, data, __LINE__, __FILE__);
}

} // namespace RCUImpl

namespace
{

constexpr Int SLOT_COUNT = 1;

using RegisteredImplementation = StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT>;

RegisteredImplementation rcuImplementation{{reinterpret_cast<MethodSlot>(&RCUImpl::DeferCall)}, {}};

constinit DataType rcuType{};

const bool rcuRegistered = [] {
	DefineStaticImplementation(rcuImplementation, {"tarvo.RCU#1", "tarvo.RCU", "RCUImpl", 0, &BuildThreadServicesType, &rcuType, nullptr, nullptr},
		rCUMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
