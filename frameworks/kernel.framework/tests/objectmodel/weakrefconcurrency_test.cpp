/*
 * Races threads over the weak-reference entry of one counted target: first sets against each
 * other, reads against the last release, and a slot's reset against the clearing. Each round makes
 * a new target, starts the threads together and ends by expecting no live blocks, so an entry or
 * target that leaks under any interleaving shows up in the round where it happened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "implementation/objectmodel/weakrefslotlist.h"
#include "tarvo/testkit/runtogether.h"
#include "objectmodel/weakrefservicestest.h"

namespace tarvo::test
{
namespace
{

namespace W = WeakRefServicesImpl;

constexpr int ROUNDS = 200;

TEST_F(WeakRefServicesTest, ConcurrentFirstSetsShareOneEntry)
{
	for (int round = 0; round < 20; ++round)
	{
		void* target = MakeTarget();
		std::vector<WeakRefSlot> slots(testkit::RACE_THREADS, nullptr);
		testkit::RunTogether([&](int t) { ASSERT_TRUE(W::Set(&slots[size_t(t)], target)); });
		for (WeakRefSlot slot : slots)
			EXPECT_EQ(slot, slots[0]);
		// Every thread's slot is in the one list. An entry has room for two slots itself, hence
		// the separate array counted below.
		EXPECT_EQ(GetSlotCount(EntryOf(slots[0])), testkit::RACE_THREADS);
		// The target and one entry with its slot array; the losers' entries are gone.
		EXPECT_EQ(_memory.GetLiveBlockCount(), 3);
		ASSERT_TRUE(Release(target));
		for (WeakRefSlot& slot : slots)
			W::Reset(&slot);
		ASSERT_EQ(_memory.GetLiveBlockCount(), 0);
	}
}

TEST_F(WeakRefServicesTest, ReadersRacingTheLastReleaseGetAReferenceOrNull)
{
	for (int round = 0; round < ROUNDS; ++round)
	{
		void* target = MakeTarget();
		WeakRefSlot slot = nullptr;
		ASSERT_TRUE(W::Set(&slot, target));
		// How many readers win depends on scheduling, so the number only appears in the failure
		// message.
		std::atomic<int> got{0};
		testkit::RunTogether(
			[&](int t) {
				if (t == 0)
				{
					Release(target);
					return;
				}
				if (void* strong = WeakRef::Get(&slot))
				{
					got.fetch_add(1);
					// A reader holding the last reference frees the target.
					Release(strong);
				}
			},
			4);
		W::Reset(&slot);
		ASSERT_EQ(_memory.GetLiveBlockCount(), 0) << "round " << round << ", readers with a reference " << got.load();
	}
}

TEST_F(WeakRefServicesTest, ClearingRacesTheResetOfTheLastSlot)
{
	// Static, because the callback is a plain function pointer and its lambda cannot capture. It
	// is set to zero since it outlives a run of the test.
	static std::atomic<int> calls;
	calls = 0;
	for (int round = 0; round < ROUNDS; ++round)
	{
		void* target = MakeTarget();
		WeakRefSlot slot = nullptr;
		ASSERT_TRUE(W::Set(&slot, target));
		ASSERT_TRUE(W::AddDestructionCallback(
			target,
			[](void*, const void*) {
				calls.fetch_add(1);
				return false;
			},
			nullptr));
		ASSERT_TRUE(W::AddDestructionCallback(target, [](void*, const void*) { return false; }, nullptr));
		testkit::RunTogether(
			[&](int t) {
				if (t == 0)
					Release(target);
				else
					W::Reset(&slot);
			},
			2);
		// Whichever thread comes first, entry, callbacks and target must all be gone.
		ASSERT_EQ(_memory.GetLiveBlockCount(), 0) << round;
	}
	// Exactly one call per round: the racing reset neither drops the callback nor makes it run
	// twice.
	EXPECT_EQ(calls.load(), ROUNDS);
}

} // namespace
} // namespace tarvo::test
