/*
 * Checks a pointer lock that keeps its flag in bit zero, a shared reference slot that several
 * readers can take counted references from, and the weak-reference read that yields a reference
 * only while the target lives. The counted tests use a hand-built block whose count word moves in
 * steps of 8, with the bits below left to flags. Nothing is allocated: the blocks are locals, and
 * the release callback only drops a count.
 */
#include <gtest/gtest.h>

#include "tarvo/countedblock.h"
#include "tarvo/lockedatomicreference.h"
#include "tarvo/pointerbitlock.h"
#include "tarvo/weakrefservices.h"

namespace tarvo
{
namespace
{

struct CountedThing
{
	// The counting code is handed only the address of value and finds the count in front of it, so
	// nothing may come between header and value.
	alignas(16) CountedBlockHeader header{0, 0};
	Int value = 0;

	CountedThing* Get() { return reinterpret_cast<CountedThing*>(&value); }
	UInt Count() const { return header._countWord; }
};

TEST(PointerBitLockTest, LockSetsBitZeroAndUnlockStoresTheNewPointer)
{
	int a = 0;
	int b = 0;
	PointerBitLock lock(&a);
	EXPECT_FALSE(lock.IsLocked());
	EXPECT_EQ(lock.Lock(), &a);
	EXPECT_TRUE(lock.IsLocked());
	EXPECT_EQ(lock.GetPointer(), &a) << "the lock bit is not part of the pointer";
	lock.Unlock(&b);
	EXPECT_FALSE(lock.IsLocked());
	EXPECT_EQ(lock.GetPointer(), &b);
}

// Global because the release function is a template argument and can carry no state of its own;
// the test resets it first.
int releases = 0;
void CountRelease(CountedThing* thing)
{
	++releases;
	// The test's things live on: the count only tells the release apart.
	static_cast<void>(DropReference(thing));
}

TEST(LockedAtomicReferenceTest, GetAddsAReferenceAndSetReleasesTheOldOneAfterwards)
{
	releases = 0;
	CountedThing first;
	CountedThing second;
	{
		LockedAtomicReference<CountedThing, &CountRelease> shared;
		EXPECT_EQ(shared.Get(), nullptr);
		shared.Set(first.Get());
		EXPECT_EQ(first.Count(), 8u);
		CountedThing* read = shared.Get();
		EXPECT_EQ(read, first.Get());
		EXPECT_EQ(first.Count(), 16u) << "the reader owns one reference";
		shared.Set(second.Get());
		EXPECT_EQ(releases, 1);
		EXPECT_EQ(first.Count(), 8u) << "only the reader's reference is left";
		EXPECT_EQ(second.Count(), 8u);
		shared.Set(nullptr);
		EXPECT_EQ(second.Count(), 0u);
		// Gives the destructor something to release. Replacing first, clearing second and the
		// destructor make the three releases; a Set over an empty slot makes none.
		shared.Set(second.Get());
	}
	EXPECT_EQ(releases, 3) << "the destructor releases what it holds";
	EXPECT_EQ(second.Count(), 0u);
}

// A weak-reference entry as the services lay it out: the target with the
// lock bit comes first.
struct LockedEntry
{
	UInt targetAndLock;
	UInt rest[5];
};

TEST(WeakRefGetTest, AddsAReferenceOnlyToALiveTarget)
{
	struct Case
	{
		const char* name;
		UInt count;
		bool targetCleared;
		bool expectReference;
	};
	const Case cases[] = {
		{"one owner", 8, false, true},
		{"flag bits aside", 8 | 3, false, true},
		{"immortal", CountedBlockHeader::IMMORTAL_COUNT, false, true},
		{"last reference gone", 0, false, false},
		{"only flag bits", 5, false, false},
		{"entry cleared", 8, true, false},
	};
	for (const Case& c : cases)
	{
		CountedThing target;
		target.header._countWord = c.count;
		LockedEntry entry{c.targetCleared ? 0 : reinterpret_cast<UInt>(target.Get()), {}};
		WeakRefSlot slot = &entry;
		void* got = WeakRef::Get(&slot);
		EXPECT_EQ(got, c.expectReference ? target.Get() : nullptr) << c.name;
		// The flag bits must survive: 8 | 3 is 11 and becomes 19, while 5 is less than one
		// reference and stays 5.
		EXPECT_EQ(target.Count(), c.expectReference ? c.count + 8 : c.count) << c.name;
		EXPECT_EQ(entry.targetAndLock, c.targetCleared ? 0 : reinterpret_cast<UInt>(target.Get())) << c.name << ": unlocked by storing the target";
	}
	WeakRefSlot empty = nullptr;
	EXPECT_EQ(WeakRef::Get(&empty), nullptr);
}

} // namespace
} // namespace tarvo
