// Eight threads free large blocks into the cache and take them out again;
// most queue their frees in their records' request slots and end their
// records right after. With a budget of 1 the cache's lock changes hands
// after nearly every request. Every block has one holder at a time, none is
// lost, and a record that ends waits for its queued frees.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "memory/cachetestsupport.h"
#include "memory/largeblockcache.h"
#include "memory/memorytestsupport.h"
#include "memory/systemallocator.h"
#include "tarvo/testkit/runtogether.h"
#include "thread/corethread.h"
#include "thread/threadtestsupport.h"

namespace tarvo::test
{
namespace
{

constexpr int CACHE_ROUNDS = UNDER_THREAD_SANITIZER ? 1500 : 6000;
// Threads below this index have records; the others queue on the stack.
constexpr int THREADS_WITH_RECORDS = 6;
// A thread ends its record and starts a new one after this many rounds.
constexpr int ROUNDS_PER_RECORD = 64;

// Word 0 of a block names the thread that holds it; 0 while it is cached.
bool ClaimBlock(void* block, UInt holder)
{
	UInt expected = 0;
	return std::atomic_ref<UInt>(*static_cast<UInt*>(block)).compare_exchange_strong(expected, holder);
}

bool ReleaseBlock(void* block, UInt holder)
{
	UInt expected = holder;
	return std::atomic_ref<UInt>(*static_cast<UInt*>(block)).compare_exchange_strong(expected, 0);
}

// The thread's record, ended and made anew right after a free was queued in it.
class RecordOfThread
{
public:
	explicit RecordOfThread(bool has) : _has(has) { Renew(); }
	~RecordOfThread() { End(); }

	void Renew()
	{
		End();
		if (!_has)
			return;
		_record = ThreadRecords::NewRecord();
		SetCurrentCoreThread(_record);
	}

	void End()
	{
		if (!_record)
			return;
		SetCurrentCoreThread(nullptr);
		// Waits for the requests still queued in its slots.
		ReleaseCoreThread(_record);
		_record = nullptr;
	}

private:
	bool _has;
	CoreThread* _record = nullptr;
};

class LargeBlockCacheRace : public ::testing::TestWithParam<Int>
{
protected:
	FreshCache cache;
	ThreadRecords records;
};

TEST_P(LargeBlockCacheRace, EveryBlockHasOneHolderAtATimeAndNoneIsLost)
{
	SetLargeBlockCacheBudget(GetParam());
	const UInt start = Used();
	std::atomic<int> doubleHolders{0};
	std::atomic<int> misfits{0};
	std::atomic<int> reused{0};
	testkit::RunTogether([&](int t) {
		RecordOfThread record(t < THREADS_WITH_RECORDS);
		const UInt holder = UInt(t) + 1;
		std::mt19937 random(unsigned(t) + 1);
		std::vector<void*> held;
		auto freeOne = [&] {
			const size_t index = random() % held.size();
			void* block = held[index];
			held[index] = held.back();
			held.pop_back();
			if (!ReleaseBlock(block, holder))
				doubleHolders.fetch_add(1);
			CacheLargeBlock(block);
		};
		for (int round = 0; round < CACHE_ROUNDS; ++round)
		{
			const Int size = 70000 + Int(random() % 4) * 20000;
			void* block = TakeCachedBlock(size);
			if (block)
			{
				reused.fetch_add(1);
				const Int blockSize = GetStaticSystemAllocator().GetBlockSize(block);
				if (blockSize < size || size < blockSize / 2)
					misfits.fetch_add(1);
				if (!ClaimBlock(block, holder))
					doubleHolders.fetch_add(1);
			}
			else
			{
				block = NewSystemBlock(size);
				std::atomic_ref<UInt>(*static_cast<UInt*>(block)).store(holder);
			}
			held.push_back(block);
			while (held.size() > 4 || (random() % 2 && !held.empty()))
				freeOne();
			if (round % ROUNDS_PER_RECORD == ROUNDS_PER_RECORD - 1)
			{
				if (!held.empty())
					freeOne();
				record.Renew();
			}
		}
		while (!held.empty())
			freeOne();
	});
	TrimLargeBlockCache(true);
	EXPECT_EQ(doubleHolders.load(), 0);
	EXPECT_EQ(misfits.load(), 0);
	EXPECT_GT(reused.load(), 0);
	EXPECT_EQ(Used(), start) << "every block came back to the system";
}

INSTANTIATE_TEST_SUITE_P(Budgets, LargeBlockCacheRace, ::testing::Values(Int(32), Int(1)));

TEST(LargeBlockCacheThreadEnd, ARecordEndingRightAfterQueuingFreesWaitsUntilTheyHaveRun)
{
	FreshCache cache;
	ThreadRecords records;
	constexpr Int SIZE = 90000;
	for (int round = 0; round < 5; ++round)
	{
		void* blocks[3] = {NewSystemBlock(SIZE), NewSystemBlock(SIZE), NewSystemBlock(SIZE)};
		CacheLockHolder holder;
		std::atomic<bool> queued{false};
		std::atomic<bool> ended{false};
		std::thread ending([&] {
			RecordOfThread record(true);
			for (void* block : blocks)
				CacheLargeBlock(block);
			queued.store(true);
			record.End();
			ended.store(true);
		});
		EXPECT_TRUE(testkit::WaitUntil([&] { return queued.load(); }));
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		EXPECT_FALSE(ended.load()) << "the record waits for its queued frees";
		holder.Release();
		ending.join();
		EXPECT_EQ(CachedLargeBlockBytes(), 3u * SIZE);
		TrimLargeBlockCache(true);
	}
}

} // namespace
} // namespace tarvo::test
