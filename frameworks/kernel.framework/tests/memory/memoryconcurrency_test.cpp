// Eight threads allocate, free and hand blocks to each other while release
// rounds run and threads end mid-run; afterwards nothing is damaged and
// every byte is accounted for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "memory/memoryglobals.h"
#include "memory/slotallocator.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"
#include "tarvo/testkit/memoryhookinstaller.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::test
{
namespace
{

constexpr int WORKERS = 8;
constexpr int FOREIGN_WORKERS = 2;
constexpr int SEGMENTS = 3;
constexpr int STEPS = 4000;
constexpr size_t WINDOW = 64;

thread_local bool foreignThread = false;

struct Inbox
{
	std::mutex mutex;
	std::vector<void*> blocks;

	void Put(void* block)
	{
		std::lock_guard<std::mutex> guard(mutex);
		blocks.push_back(block);
	}
	std::vector<void*> Take()
	{
		std::lock_guard<std::mutex> guard(mutex);
		std::vector<void*> taken;
		taken.swap(blocks);
		return taken;
	}
};

Inbox inboxes[WORKERS];

// The first and last words of a block carry its address and size.
void Stamp(void* block, Int size)
{
	std::atomic_ref<Int>(*static_cast<Int*>(block)).store(size, std::memory_order_relaxed);
	if (size >= 16)
		memcpy(static_cast<char*>(block) + size - 8, &block, 8);
}

bool StampIntact(void* block)
{
	const Int size = std::atomic_ref<Int>(*static_cast<Int*>(block)).load(std::memory_order_relaxed);
	if (size < 16)
		return size >= 8;
	void* self = nullptr;
	memcpy(&self, static_cast<char*>(block) + size - 8, 8);
	return self == block;
}

Int PickSize(std::mt19937& random)
{
	const unsigned roll = random() % 100;
	if (roll < 70)
		return 8 + Int(random() % 121);
	if (roll < 97)
		return 129 + Int(random() % 3968);
	if (roll < 99)
		return 4097 + Int(random() % 61000);
	return 65201 + Int(random() % 40000);
}

void Free(void* block, std::atomic<int>& damaged)
{
	if (!StampIntact(block))
		damaged.fetch_add(1);
	systemMethodTable.Free(block);
}

void WorkSegment(int worker, int segment, std::atomic<int>& damaged)
{
	foreignThread = worker >= WORKERS - FOREIGN_WORKERS;
	std::mt19937 random(unsigned(worker * 131 + segment));
	std::vector<void*> live;
	for (int step = 0; step < STEPS; ++step)
	{
		void* block = systemMethodTable.Alloc(PickSize(random), TARVO_SOURCE_LOCATION);
		if (!block)
		{
			damaged.fetch_add(1);
			continue;
		}
		Stamp(block, systemMethodTable.GetBlockSize(block) < 8 ? 8 : std::min<Int>(systemMethodTable.GetBlockSize(block), 65536));
		if (live.size() < WINDOW)
			live.push_back(block);
		else
		{
			const size_t victim = random() % live.size();
			void* old = live[victim];
			live[victim] = block;
			if (random() % 100 < 30)
				inboxes[(worker + 1 + random() % (WORKERS - 1)) % WORKERS].Put(old);
			else
				Free(old, damaged);
		}
		if (step % 64 == 0)
			for (void* received : inboxes[worker].Take())
				Free(received, damaged);
	}
	// The thread ends while others still hold some of its blocks.
	for (size_t i = 0; i < live.size(); ++i)
		inboxes[(worker + 1 + i) % WORKERS].Put(live[i]);
	ReleaseThreadAllocator(CurrentThreadAllocator());
}

TEST(MemoryConcurrency, MixedTrafficLeavesNothingDamagedOrLost)
{
	HookScope scope;
	ASSERT_TRUE(InitMemoryGlobals(false, false));
	testkit::MemoryHookInstaller installer;
	memoryServiceHooks.IsForeignThread = [] { return foreignThread; };
	SlotAllocator& global = GetGlobalSlotAllocator();
	const UInt start = memoryCounter.used.load();
	const Int keeperContainers = global.GetBookKeepers().containerCount.load();

	std::atomic<int> damaged{0};
	std::atomic<bool> running{true};
	std::thread rounds([&] {
		while (running.load())
		{
			ReleaseGlobalCaches();
			if (ThreadAllocator* shared = memoryGlobals.sharedThreadAllocator.load())
				shared->ReleaseCaches();
			std::this_thread::yield();
		}
	});
	std::vector<std::thread> workers;
	for (int worker = 0; worker < WORKERS; ++worker)
		workers.emplace_back([worker, &damaged] {
			for (int segment = 0; segment < SEGMENTS; ++segment)
				std::thread(WorkSegment, worker, segment, std::ref(damaged)).join();
		});
	// The owner of the global lists runs its own rounds meanwhile.
	for (int i = 0; i < 200; ++i)
	{
		global.ReleaseCaches();
		std::this_thread::yield();
	}
	for (std::thread& worker : workers)
		worker.join();
	running.store(false);
	rounds.join();

	for (Inbox& inbox : inboxes)
		for (void* block : inbox.Take())
			Free(block, damaged);
	EXPECT_EQ(damaged.load(), 0);

	struct Walk
	{
		int blocks = 0;
		int damaged = 0;
	} walk;
	auto visit = [](void* user, void*, Int, Bool isDamaged) {
		auto* w = static_cast<Walk*>(user);
		++w->blocks;
		w->damaged += isDamaged ? 1 : 0;
	};
	global.EnumerateBlocks(visit, &walk);
	if (ThreadAllocator* shared = memoryGlobals.sharedThreadAllocator.load())
		shared->EnumerateBlocks(visit, &walk);
	EXPECT_EQ(walk.damaged, 0);
	EXPECT_EQ(walk.blocks, 0);

	for (Int i = 0; i < SizeClassTable::LIST_COUNT; ++i)
		global.GetList(i).forceRelease.store(true);
	global.ReleaseCaches();
	FreeAllocators(nullptr);
	const Int keepers = global.GetBookKeepers().containerCount.load() - keeperContainers;
	EXPECT_EQ(memoryCounter.used.load(), start + UInt(keepers * (32 * 32 + 128)));
}

// Takers of a shared list claim uncarved slots side by side: each slot goes
// out once and none is skipped.
TEST(MemoryConcurrency, SharedTakersCarveEverySlotOnce)
{
	SlotAllocator shared(false, false, nullptr);
	constexpr int TAKES = 1000;
	static_assert(testkit::RACE_THREADS * TAKES + 1 <= 8186, "one container of the 32-byte class");
	std::vector<void*> blocks(testkit::RACE_THREADS * TAKES + 1);
	// Takers that find no container at all may each make one: the first one is there before the race.
	blocks.back() = shared.Alloc(10, false, nullptr);
	testkit::RunTogether([&](int t) {
		for (int i = 0; i < TAKES; ++i)
			blocks[size_t(t * TAKES + i)] = shared.Alloc(10, false, nullptr);
	});
	std::sort(blocks.begin(), blocks.end());
	ASSERT_NE(blocks.front(), nullptr);
	auto* container = reinterpret_cast<SlotContainer*>(SlotHeader::Of(blocks.front())->Word(0));
	EXPECT_EQ(static_cast<char*>(blocks.front()), reinterpret_cast<char*>(container) + 128);
	for (size_t i = 1; i < blocks.size(); ++i)
		ASSERT_EQ(static_cast<char*>(blocks[i]) - static_cast<char*>(blocks[i - 1]), 32) << i;
	EXPECT_EQ(shared.GetList(0).containerCount.load(), 1);
	EXPECT_EQ(container->GetLiveCount(), UInt32(blocks.size()));
	EXPECT_EQ(container->GetCarvedBytes(), Int(blocks.size()) * 32);
}

// Another thread frees a container's last block while its owner takes one
// and frees it again: the container is counted empty at most once, and
// exactly when it carries the mark; taking from it again undoes both.
TEST(MemoryConcurrency, ARemoteFreeRacingTheOwnersTakeCountsTheContainerOnce)
{
	SlotAllocator owned(true, false, nullptr);
	SlotContainerList& list = owned.GetList(SizeClassOf(100));
	constexpr int ROUNDS = 20000;
	std::vector<void*> theirs(ROUNDS);
	std::atomic<int> posted{0};
	std::atomic<int> freed{0};
	std::thread remote([&] {
		for (int round = 1; round <= ROUNDS; ++round)
		{
			while (posted.load(std::memory_order_acquire) < round)
				std::this_thread::yield();
			owned.Free(theirs[size_t(round - 1)]);
			freed.store(round, std::memory_order_release);
		}
	});
	for (int round = 1; round <= ROUNDS; ++round)
	{
		theirs[size_t(round - 1)] = owned.Alloc(100, false, nullptr);
		posted.store(round, std::memory_order_release);
		void* mine = owned.Alloc(100, false, nullptr);
		while (freed.load(std::memory_order_acquire) < round)
			std::this_thread::yield();
		auto* container = reinterpret_cast<SlotContainer*>(SlotHeader::Of(mine)->Word(0));
		owned.Free(mine);
		if (container->GetLiveCount() != 0)
			continue;
		const Int32 marked = container->emptyMark.load() == -1 ? 1 : 0;
		ASSERT_LE(list.emptyCount.load(), 1) << "round " << round;
		ASSERT_EQ(list.emptyCount.load(), marked) << "round " << round;
	}
	remote.join();
	// Every container takes a slot again: no mark and no count stay behind.
	std::vector<void*> blocks;
	const int slots = list.containerCount.load() * 1022;
	for (int i = 0; i < slots; ++i)
		blocks.push_back(owned.Alloc(100, false, nullptr));
	EXPECT_EQ(list.emptyCount.load(), 0);
	for (void* block : blocks)
		owned.Free(block);
}

} // namespace
} // namespace tarvo::test
