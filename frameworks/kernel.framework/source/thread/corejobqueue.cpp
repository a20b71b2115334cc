#include "thread/corejobqueue.h"

#include <cstring>
#include <limits>

#include "implementation/kernelmodule.h"
#include "tarvo/configuration.h"
#include "tarvo/entity.h"
#include "thread/corethreadcontext.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_disableThreadedJobs = DeclareConfigBool("g_disableThreadedJobs", &g_disableThreadedJobs, false, 1,
	"disable threaded jobs, so queues will not parallely process data");

void CoreJobQueue::Init(const char* queueName)
{
	enqueueCounter.store(0);
	threads = {};
	primaryThread = GetPlaceholderThread();
	extraThreadState.store(0);
	noSpin = 0;
	retire = 0;
	lastBalancer.store(-1);
	balancer.store(-1);
	lastFutileBalance.store(0);
	std::strncpy(name, queueName, NAME_SIZE - 1);
	name[NAME_SIZE - 1] = 0;
}

namespace
{

// A thread deep in helping waits runs only what is placed on it, so it is
// chosen only when every thread is.
Int ChoiceLoad(const CoreThread* thread, Int bound)
{
	constexpr Int DEEP_IN_WAITS = Int(1) << 30;
	const Int deep = IsDeepInWaits(thread) ? DEEP_IN_WAITS : 0;
	return deep + thread->GetLoad(bound - deep);
}

} // namespace

CoreThread* ChooseThread(CoreJobQueue* queue, CoreThread* fallback)
{
	Int count = queue->threads.count;
	if (count == 0)
		return fallback;
	if (queue->extraThreadState.load() != 0 && count > 1)
		--count;
	CoreThread* chosen = queue->threads.items[0];
	Int smallest = ChoiceLoad(chosen, std::numeric_limits<Int>::max());
	for (Int i = 1; i < count && smallest != 0; ++i)
	{
		const Int load = ChoiceLoad(queue->threads.items[i], smallest);
		if (load < smallest)
		{
			chosen = queue->threads.items[i];
			smallest = load;
		}
	}
	return chosen;
}

} // namespace tarvo
