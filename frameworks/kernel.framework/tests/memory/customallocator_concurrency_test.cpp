// Custom allocators made and destroyed on several threads at once while
// other threads free their blocks, the statistics walk the list and the
// global allocator releases the registered allocators' caches.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "implementation/host/systemfunctions.h"
#include "memory/customallocator_impl.h"
#include "memory/memoryglobals.h"
#include "memory/memorytestsupport.h"
#include "tarvo/testkit/memoryhookinstaller.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo::test
{
namespace
{

constexpr int OWNERS = 6;
constexpr int OWNER_ROUNDS = 100;
constexpr int ROUND_BLOCKS = 24;
// Slot blocks and large blocks: the statistics walk meets large blocks that
// other threads free, resize or tie to a book keeper meanwhile.
constexpr Int ROUND_SIZES[] = {24, 100, 700, 3000, 60000, 70000, 300000};

// The request slots of each racing thread, as its thread record would offer them.
thread_local QueuedRequest ownerSlots[12];

QueuedRequest* TakeOwnerSlot()
{
	for (QueuedRequest& slot : ownerSlots)
		if (slot.IsFree())
			return &slot;
	return nullptr;
}

// A block handed to another thread to free, with its tag and the count its
// allocator's owner waits on before destroying the allocator.
struct Handed
{
	void* block;
	UInt tag;
	std::atomic<int>* pending;
};

struct Mailbox
{
	std::mutex mutex;
	std::vector<Handed> items;
};

Mailbox mailboxes[OWNERS];

void Post(int owner, const Handed& handed)
{
	std::lock_guard<std::mutex> guard(mailboxes[owner].mutex);
	mailboxes[owner].items.push_back(handed);
}

// Frees what other owners handed over, half through the allocator's own
// Free, half through the front end's Free slot.
void DrainMailbox(int owner, std::atomic<int>& damaged)
{
	std::vector<Handed> items;
	{
		std::lock_guard<std::mutex> guard(mailboxes[owner].mutex);
		items.swap(mailboxes[owner].items);
	}
	for (const Handed& handed : items)
	{
		if (*static_cast<UInt*>(handed.block) != handed.tag)
			damaged.fetch_add(1);
		if (handed.tag & 1)
			CustomAllocatorImpl::Free(nullptr, handed.block);
		else
			systemMethodTable.Free(handed.block);
		handed.pending->fetch_sub(1, std::memory_order_release);
	}
}

void OwnerRounds(int owner, std::atomic<int>& damaged, std::atomic<int>& failures, std::atomic<int>& finished)
{
	std::mt19937 random(unsigned(owner * 7919 + 1));
	for (int round = 0; round < OWNER_ROUNDS; ++round)
	{
		CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
		if (!allocator)
		{
			failures.fetch_add(1);
			continue;
		}
		std::atomic<int> pending{0};
		for (int i = 0; i < ROUND_BLOCKS; ++i)
		{
			const Int size = ROUND_SIZES[random() % std::size(ROUND_SIZES)];
			void* block = i % 3 == 0 ? CustomAllocatorImpl::AllocClear(allocator, size, TARVO_SOURCE_LOCATION)
									 : CustomAllocatorImpl::Alloc(allocator, size, TARVO_SOURCE_LOCATION);
			if (!block)
			{
				failures.fetch_add(1);
				continue;
			}
			const UInt tag = (UInt(owner) << 48) | (UInt(round) << 16) | UInt(i);
			*static_cast<UInt*>(block) = tag;
			if (i % 2 == 0)
			{
				pending.fetch_add(1);
				Post(int((owner + 1 + random() % (OWNERS - 1)) % OWNERS), {block, tag, &pending});
			}
			else if (i % 4 == 1)
				CustomAllocatorImpl::Free(nullptr, block);
			// The rest are resized, which moves large blocks, and go with the allocator.
			else if (!CustomAllocatorImpl::Realloc(allocator, block, size * 2, TARVO_SOURCE_LOCATION))
				failures.fetch_add(1);
		}
		// A lost post would keep its owner draining forever.
		const testkit::Deadline deadline;
		while (pending.load(std::memory_order_acquire) > 0 && !deadline.Passed())
		{
			DrainMailbox(owner, damaged);
			std::this_thread::yield();
		}
		ASSERT_EQ(pending.load(), 0) << "owner " << owner << ": posted blocks never came back";
		if (round % 8 == 0)
			CustomAllocatorTotals(0);
		CustomAllocatorImpl::Destroy(allocator);
	}
	finished.fetch_add(1);
	const testkit::Deadline deadline;
	while (finished.load() < OWNERS && !deadline.Passed())
	{
		DrainMailbox(owner, damaged);
		std::this_thread::yield();
	}
	EXPECT_EQ(finished.load(), OWNERS) << "owner " << owner << ": the other owners never finished";
	// A queued request must not outlive the slot it sits in.
	for (QueuedRequest& slot : ownerSlots)
		EXPECT_TRUE(testkit::WaitUntil([&] { return slot.IsFree(); }));
}

TEST(CustomAllocatorConcurrency, AllocatorsComeAndGoWhileOtherThreadsFreeTheirBlocks)
{
	StartMemoryWithoutTick();
	HookScope scope;
	testkit::MemoryHookInstaller installer;
	systemMethodTable.FreeObject = &System::FreeObject;
	memoryServiceHooks.TakeRequestSlot = &TakeOwnerSlot;

	std::atomic<int> damaged{0};
	std::atomic<int> failures{0};
	std::atomic<int> finished{0};
	std::atomic<bool> running{true};
	std::thread walker([&] {
		while (running.load())
		{
			CustomAllocatorTotals(0);
			// The usage walks the custom allocators too, with the global one.
			GetMemoryUsage(0, nullptr);
			ReleaseGlobalCaches();
			std::this_thread::yield();
		}
	});
	testkit::RunTogether([&](int owner) { OwnerRounds(owner, damaged, failures, finished); }, OWNERS);
	running.store(false);
	walker.join();

	EXPECT_EQ(damaged.load(), 0);
	EXPECT_EQ(failures.load(), 0);
	EXPECT_TRUE(CustomAllocatorListIsEmpty());
	const MemoryStatistics totals = CustomAllocatorTotals(0);
	EXPECT_EQ(totals.used, 0);
	EXPECT_EQ(totals.reserved, 0);
	EXPECT_TRUE(customAllocatorList.lock.IsIdle());
}

} // namespace
} // namespace tarvo::test
