// The kernel's end while a worker still takes and gives spin locks: the end
// clears the lock-timing switch that every unlock reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "implementation/objectmodel/kernelstart.h"
#include "tarvo/spinlock.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo
{
namespace
{

TEST(KernelEndConcurrencyTest, TheEndClearsTheLockTimingSwitchWhileAWorkerUnlocks)
{
	const KernelServices saved = kernelServices;
	const Bool savedSwitch = g_excludeSpinlockTime;
	// No steps of its own: the end only clears the switch.
	kernelServices = KernelServices{};
	g_excludeSpinlockTime = true;
	std::atomic<Bool> started{false};
	std::atomic<Bool> stop{false};
	std::thread worker([&] {
		Spinlock lock;
		while (!stop.load())
		{
			lock.Lock();
			lock.Unlock();
			started.store(true);
		}
	});
	ASSERT_TRUE(testkit::WaitUntil([&] { return started.load(); }));
	EXPECT_TRUE(TarvoEnd());
	stop.store(true);
	worker.join();
	EXPECT_FALSE(IsSpinlockTimeExcluded());
	kernelServices = saved;
	g_excludeSpinlockTime = savedSwitch;
}

} // namespace
} // namespace tarvo
