// Locks under eight racing threads; built for the ThreadSanitizer run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "tarvo/countedblock.h"
#include "tarvo/pointerbitlock.h"
#include "tarvo/spinlock.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/weakrefservices.h"

namespace tarvo
{
namespace
{

using testkit::RACE_THREADS;
using testkit::RunTogether;

constexpr int ROUNDS = 2000;

TEST(LockStressTest, SpinlockKeepsAPlainCounterExact)
{
	Spinlock lock;
	Int counter = 0;
	RunTogether([&](int t) {
		for (int i = 0; i < ROUNDS; ++i)
		{
			// Odd threads spin on TryLock and even ones call Lock, so both ways in compete for the
			// same plain counter. Its exact end value is 8 * 2000 = 16000.
			if (t % 2)
			{
				while (!lock.TryLock())
				{
				}
			}
			else
			{
				lock.Lock();
			}
			++counter;
			lock.Unlock();
		}
	});
	EXPECT_EQ(counter, Int(RACE_THREADS) * ROUNDS);
	EXPECT_EQ(lock.GetWord(), 0);
}

TEST(LockStressTest, RWSpinlockReadersNeverSeeAHalfWrite)
{
	RWSpinlock lock;
	Int first = 0;
	Int second = 0;
	std::atomic<int> tornReads{0};
	RunTogether([&](int t) {
		for (int i = 0; i < ROUNDS; ++i)
		{
			// Two writers change both counters in one locked section while the other threads read.
			// A reader sees a difference only if it gets in between the two increments. Writers
			// must also exclude each other for first to reach 4000.
			if (t < 2)
			{
				lock.WriteLock();
				++first;
				++second;
				lock.WriteUnlock();
			}
			else
			{
				lock.ReadLock();
				if (first != second)
					tornReads.fetch_add(1);
				lock.ReadUnlock();
			}
		}
	});
	EXPECT_EQ(tornReads.load(), 0);
	EXPECT_EQ(first, 2 * ROUNDS);
	EXPECT_EQ(lock.GetWord(), 0);
}

TEST(LockStressTest, PointerBitLockSwapsThePointerUnderTheLock)
{
	Int slots[RACE_THREADS + 1] = {};
	PointerBitLock lock(&slots[0]);
	Int moves = 0;
	RunTogether([&](int t) {
		for (int i = 0; i < ROUNDS; ++i)
		{
			// The thread counts in whichever slot was current, then makes its own slot current on
			// unlock. The increments are plain, so a lost one would leave the total below 16000.
			Int* current = static_cast<Int*>(lock.Lock());
			++*current;
			++moves;
			lock.Unlock(&slots[t + 1]);
		}
	});
	Int total = 0;
	for (Int count : slots)
		total += count;
	EXPECT_EQ(total, Int(RACE_THREADS) * ROUNDS);
	EXPECT_EQ(moves, total);
	EXPECT_FALSE(lock.IsLocked());
}

// A target with one weak-reference entry; its last release clears the entry
// under the entry's lock before the memory goes, as the host's object free does.
struct WeakTarget
{
	UInt entry[6];
	CountedBlockHeader* block;
	std::atomic<int>* freed;

	Int* GetTarget() const { return reinterpret_cast<Int*>(block + 1); }

	void Release()
	{
		if (!DropReference(GetTarget()))
			return;
		// Taking the entry's lock makes the last release wait for a WeakRef::Get that still holds
		// it; otherwise the block could be freed while that call looks at the target.
		std::atomic_ref<UInt> word(entry[0]);
		PointerBitLock::LockWord(word);
		PointerBitLock::UnlockWord(word, 0);
		*GetTarget() = 0;
		free(block);
		freed->fetch_add(1);
	}
};

TEST(LockStressTest, WeakRefGetRacingTheLastReleaseNeverGetsADyingTarget)
{
	constexpr int TARGETS = 200;
	std::atomic<int> freed{0};
	std::atomic<int> deadReads{0};
	std::atomic<int> references{0};
	for (int round = 0; round < TARGETS; ++round)
	{
		WeakTarget target{{}, static_cast<CountedBlockHeader*>(calloc(1, sizeof(CountedBlockHeader) + sizeof(Int))), &freed};
		// One reference to start with, which thread 0 gives up. Each successful Get is matched by
		// a release, so the last release may fall to any thread.
		target.block->_countWord = CountedBlockHeader::COUNT_STEP;
		*target.GetTarget() = 42;
		target.entry[0] = reinterpret_cast<UInt>(target.GetTarget());
		WeakRefSlot slot = target.entry;
		RunTogether([&](int t) {
			if (t == 0)
			{
				target.Release();
				return;
			}
			for (int i = 0; i < 20; ++i)
			{
				Int* strong = static_cast<Int*>(WeakRef::Get(&slot));
				if (!strong)
					break;
				references.fetch_add(1);
				// Release writes 0 before it frees the block, so a target already being torn down
				// would not read 42.
				if (*strong != 42)
					deadReads.fetch_add(1);
				target.Release();
			}
		});
		EXPECT_EQ(target.entry[0], 0u);
	}
	EXPECT_EQ(freed.load(), TARGETS) << "every target freed exactly once";
	EXPECT_EQ(deadReads.load(), 0);
}

} // namespace
} // namespace tarvo
