/*
 * Exercises the weak-reference services on one thread, from a slot's first set to its last reset.
 * The first weak reference to a target replaces the allocator word in its header with the address
 * of an entry, marked by bit 0; the entry lists the addresses of the slots and holds the
 * destruction callbacks. When the target dies or is detached its slots read null, but the entry
 * lives until the last slot is reset. Most tests therefore release the target, reset the slots and
 * expect no live blocks, in that order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "implementation/host/systemfunctions.h"
#include "implementation/objectmodel/weakrefslotlist.h"
#include "host/systemtestsupport.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "objectmodel/weakrefservicestest.h"

namespace tarvo::test
{
namespace
{

namespace W = WeakRefServicesImpl;

// Shared by the two callbacks below, which are plain functions. It outlives a test, so tests clear
// it before they rely on it.
std::vector<std::string> callLog;

// Returning true keeps the dying target. The data pointer must be a C string, as it is logged as
// one.
Bool LogAndKeep(void* data, const void*)
{
	callLog.push_back(static_cast<const char*>(data));
	return true;
}

Bool LogAndLetGo(void* data, const void*)
{
	callLog.push_back(static_cast<const char*>(data));
	return false;
}

TEST_F(WeakRefServicesTest, TwoReferencesReadNullAfterDeathAndTheLastResetFreesTheEntry)
{
	void* target = MakeTarget();
	WeakRefSlot a = nullptr;
	WeakRefSlot b = nullptr;
	ASSERT_TRUE(W::Set(&a, target));
	ASSERT_TRUE(W::Set(&b, target));
	EXPECT_EQ(a, b);
	EXPECT_TRUE(W::HasWeakReferences(target));
	void* strong = WeakRef::Get(&a);
	EXPECT_EQ(strong, target);
	// Get handed out a strong reference of its own. Dropping it returns false because the
	// reference from MakeTarget is still held.
	EXPECT_FALSE(DropReference(strong));

	ASSERT_TRUE(Release(target));
	EXPECT_EQ(WeakRef::Get(&a), nullptr);
	EXPECT_EQ(WeakRef::Get(&b), nullptr);
	// Only the entry is left: two slots fit inside it, so there is no separate array. It must stay
	// while a slot still points to it.
	EXPECT_EQ(_memory.GetLiveBlockCount(), 1);
	W::Reset(&a);
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 1);
	W::Reset(&b);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, DetachingGivesTheFlagsWordItsSavedValueBack)
{
	void* target = MakeTarget();
	const UInt savedFlags = CountedBlockHeader::Of(target)->_allocatorWord;
	WeakRefSlot slot = nullptr;
	ASSERT_TRUE(W::Set(&slot, target));
	// Bit 0 tells an entry address from an ordinary allocator word, so the entry has to keep the
	// original value to restore it later.
	EXPECT_EQ(CountedBlockHeader::Of(target)->_allocatorWord, reinterpret_cast<UInt>(slot) | 1);
	EXPECT_TRUE(W::ClearWeakReferences(target));
	EXPECT_EQ(CountedBlockHeader::Of(target)->_allocatorWord, savedFlags);
	EXPECT_FALSE(W::HasWeakReferences(target));
	W::Reset(&slot);
	// Clearing detached the references but left the target allocated, so it is freed here
	// directly.
	systemMethodTable.Free(target);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, ThirdSlotMovesTheListToAHeapArrayOfSixteenInOrder)
{
	void* target = MakeTarget();
	WeakRefSlot slots[4] = {};
	for (WeakRefSlot& slot : slots)
		ASSERT_TRUE(W::Set(&slot, target));
	WeakRefEntry* entry = EntryOf(slots[0]);
	ASSERT_EQ(GetSlotCount(entry), 4);
	// In the heap form _slots[2] holds the capacity.
	EXPECT_EQ(entry->_slots[2], 16);
	for (Int i = 0; i < 4; ++i)
		EXPECT_EQ(GetSlotAddresses(entry)[i], reinterpret_cast<UInt>(&slots[i])) << i;
	// Removing from the heap form keeps the order of the rest.
	W::Reset(&slots[1]);
	// Index 1 was removed, so the slots at 2 and 3 each move down by one.
	EXPECT_EQ(GetSlotAddresses(entry)[1], reinterpret_cast<UInt>(&slots[2]));
	EXPECT_EQ(GetSlotAddresses(entry)[2], reinterpret_cast<UInt>(&slots[3]));
	ASSERT_TRUE(Release(target));
	for (WeakRefSlot& slot : slots)
		W::Reset(&slot);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, HeapArrayGrowsPastSixteen)
{
	void* target = MakeTarget();
	// Sized once and never resized, because the entry stores the addresses of the elements. Forty
	// slots pass both growth steps, at the 17th and at the 33rd.
	std::vector<WeakRefSlot> slots(40, nullptr);
	for (WeakRefSlot& slot : slots)
		ASSERT_TRUE(W::Set(&slot, target));
	WeakRefEntry* entry = EntryOf(slots[0]);
	EXPECT_EQ(GetSlotCount(entry), 40);
	// 16 grows to 32, then to 64.
	EXPECT_EQ(entry->_slots[2], 64);
	for (size_t i = 0; i < slots.size(); ++i)
		ASSERT_EQ(GetSlotAddresses(entry)[i], reinterpret_cast<UInt>(&slots[i]));
	ASSERT_TRUE(Release(target));
	for (WeakRefSlot& slot : slots)
		W::Reset(&slot);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, FailedAllocationsChangeNothing)
{
	void* target = MakeTarget();
	const UInt savedFlags = CountedBlockHeader::Of(target)->_allocatorWord;
	WeakRefSlot slots[3] = {};
	// The first set allocates the entry, and this makes that allocation fail. The header must
	// still hold its old word.
	_memory.FailNextAllocations(1);
	EXPECT_FALSE(W::Set(&slots[0], target));
	EXPECT_EQ(slots[0], nullptr);
	EXPECT_EQ(CountedBlockHeader::Of(target)->_allocatorWord, savedFlags);

	ASSERT_TRUE(W::Set(&slots[0], target));
	ASSERT_TRUE(W::Set(&slots[1], target));
	// Two slots fill the entry, so the third needs the heap array. Copy below adds a slot as well
	// and fails for the same reason.
	_memory.FailNextAllocations(1);
	EXPECT_FALSE(W::Set(&slots[2], target));
	EXPECT_EQ(slots[2], nullptr);
	_memory.FailNextAllocations(1);
	EXPECT_FALSE(W::Copy(&slots[2], &slots[0]));
	EXPECT_EQ(slots[2], nullptr);
	WeakRefEntry* entry = EntryOf(slots[0]);
	EXPECT_EQ(GetSlotCount(entry), 2);

	ASSERT_TRUE(W::AddDestructionCallback(target, &LogAndLetGo, const_cast<char*>("one")));
	_memory.FailNextAllocations(1);
	EXPECT_FALSE(W::AddDestructionCallback(target, &LogAndLetGo, const_cast<char*>("two")));

	callLog.clear();
	ASSERT_TRUE(Release(target));
	// The callback whose registration failed must not run.
	EXPECT_EQ(callLog, std::vector<std::string>{"one"});
	W::Reset(&slots[0]);
	W::Reset(&slots[1]);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, CopyAndMoveFollowTheSourceSlot)
{
	void* target = MakeTarget();
	WeakRefSlot source = nullptr;
	WeakRefSlot copy = nullptr;
	WeakRefSlot moved = nullptr;
	WeakRefSlot empty = nullptr;
	// A made-up value that is only compared. Copying from an empty slot returns true without
	// writing the destination, so a caller who needs null there has to set it beforehand.
	WeakRefSlot untouched = reinterpret_cast<WeakRefSlot>(0x40);
	EXPECT_TRUE(W::Copy(&untouched, &empty));
	EXPECT_EQ(untouched, reinterpret_cast<WeakRefSlot>(0x40));

	ASSERT_TRUE(W::Set(&source, target));
	ASSERT_TRUE(W::Copy(&copy, &source));
	W::Move(&moved, &source);
	EXPECT_EQ(source, nullptr);
	WeakRefEntry* entry = EntryOf(moved);
	ASSERT_EQ(GetSlotCount(entry), 2);
	// Move puts the new address in the old one's place: moved takes index 0 from source, and the
	// count stays at 2.
	EXPECT_EQ(GetSlotAddresses(entry)[0], reinterpret_cast<UInt>(&moved));
	EXPECT_EQ(GetSlotAddresses(entry)[1], reinterpret_cast<UInt>(&copy));
	void* strong = WeakRef::Get(&copy);
	EXPECT_EQ(strong, target);
	EXPECT_FALSE(DropReference(strong));

	ASSERT_TRUE(Release(target));
	W::Reset(&copy);
	W::Reset(&moved);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, CallbacksRunInOrderAndOneKeepingTheTargetKeepsIt)
{
	void* target = MakeTarget();
	callLog.clear();
	const char* names[] = {"a", "b", "c", "d"};
	ASSERT_TRUE(W::AddDestructionCallback(target, &LogAndLetGo, const_cast<char*>(names[0])));
	ASSERT_TRUE(W::AddDestructionCallback(target, &LogAndKeep, const_cast<char*>(names[1])));
	ASSERT_TRUE(W::AddDestructionCallback(target, &LogAndLetGo, const_cast<char*>(names[2])));
	ASSERT_TRUE(W::AddDestructionCallback(target, &LogAndLetGo, const_cast<char*>(names[3])));
	// Bit 0 is the mark, so it is masked off to get the entry's address.
	WeakRefEntry* entry = reinterpret_cast<WeakRefEntry*>(CountedBlockHeader::Of(target)->_allocatorWord & ~UInt(1));

	// One callback that keeps the target is enough for Release to return false, but the later
	// ones, "c" and "d", still run.
	EXPECT_FALSE(Release(target));
	EXPECT_EQ(callLog, (std::vector<std::string>{"a", "b", "c", "d"}));
	// Kept: the entry stays attached, its callbacks used up, and serves again.
	EXPECT_TRUE(W::HasWeakReferences(target));
	callLog.clear();
	ASSERT_TRUE(W::AddDestructionCallback(target, &LogAndLetGo, const_cast<char*>(names[0])));
	EXPECT_EQ(reinterpret_cast<WeakRefEntry*>(CountedBlockHeader::Of(target)->_allocatorWord & ~UInt(1)), entry);
	WeakRefSlot slot = nullptr;
	ASSERT_TRUE(W::Set(&slot, target));
	// The refused release left the strong count at zero, so a reference is added before the target
	// is used again: 1 here, 2 after Get, 1 after the drop, and the final Release brings it to 0.
	AddReference(target);
	void* strong = WeakRef::Get(&slot);
	EXPECT_EQ(strong, target);
	EXPECT_FALSE(DropReference(strong));
	W::Reset(&slot);

	EXPECT_TRUE(Release(target));
	// Only the callback added after the refusal runs; the four earlier ones were used up.
	EXPECT_EQ(callLog, std::vector<std::string>{"a"});
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, MoveWeakReferencesToAnotherTarget)
{
	void* oldTarget = MakeTarget();
	void* newTarget = MakeTarget();
	WeakRefSlot slots[3] = {};
	for (WeakRefSlot& slot : slots)
		ASSERT_TRUE(W::Set(&slot, oldTarget));
	ASSERT_TRUE(W::MoveWeakReferences(oldTarget, newTarget));
	for (WeakRefSlot& slot : slots)
	{
		void* strong = WeakRef::Get(&slot);
		EXPECT_EQ(strong, newTarget);
		EXPECT_FALSE(DropReference(strong));
	}
	// The slots now belong to newTarget, so the old target's death does not affect them.
	EXPECT_TRUE(Release(oldTarget));
	ASSERT_TRUE(Release(newTarget));
	for (WeakRefSlot& slot : slots)
	{
		EXPECT_EQ(WeakRef::Get(&slot), nullptr);
		W::Reset(&slot);
	}
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, MoveWeakReferencesToNullLeavesThemReadingNull)
{
	void* target = MakeTarget();
	WeakRefSlot slot = nullptr;
	ASSERT_TRUE(W::Set(&slot, target));
	EXPECT_TRUE(W::MoveWeakReferences(target, nullptr));
	// The target is still alive here; the slot reads null because it was detached.
	EXPECT_EQ(WeakRef::Get(&slot), nullptr);
	EXPECT_TRUE(Release(target));
	W::Reset(&slot);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, MoveWeakReferencesToTheSameTargetKeepsThem)
{
	void* target = MakeTarget();
	WeakRefSlot slot = nullptr;
	ASSERT_TRUE(W::Set(&slot, target));
	// Moving onto the same target must not clear the slots as a move to null does.
	EXPECT_TRUE(W::MoveWeakReferences(target, target));
	void* strong = WeakRef::Get(&slot);
	EXPECT_EQ(strong, target);
	EXPECT_FALSE(DropReference(strong));
	ASSERT_TRUE(Release(target));
	W::Reset(&slot);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(WeakRefServicesTest, MoveWeakReferencesFailures)
{
	struct Case
	{
		const char* stop;
		Int slotCount;
		// How many allocations succeed before one fails; -1 injects no failure.
		Int successesBeforeFailure;
	};
	// With 1 and 0 the new target's entry already fails. With 3 and 1 the entry succeeds, two
	// slots fit into it, and the array for the third fails.
	const Case cases[] = {
		{"Stop: The oldTarget has no weak references.", 0, -1},
		{"Stop: Could not allocate WeakRefMap::Entry.", 1, 0},
		// The new entry is made, its heap array is not: two slots move, the third stays.
		{"Stop: Append failed.", 3, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.stop);
		void* oldTarget = MakeTarget();
		void* newTarget = MakeTarget();
		std::vector<WeakRefSlot> slots(size_t(c.slotCount), nullptr);
		for (WeakRefSlot& slot : slots)
			ASSERT_TRUE(W::Set(&slot, oldTarget));
		if (c.successesBeforeFailure >= 0)
			_memory.FailAllocationsAfter(c.successesBeforeFailure);
		testkit::StdoutCapture capture;
		EXPECT_FALSE(W::MoveWeakReferences(oldTarget, newTarget));
		EXPECT_NE(capture.Finish().find(c.stop), std::string::npos);
		// Ends the injected failures before the clean-up.
		_memory.StopFailing();
		for (WeakRefSlot& slot : slots)
		{
			void* strong = WeakRef::Get(&slot);
			// Even after a failed move no slot may still hand out oldTarget.
			EXPECT_TRUE(strong == nullptr || strong == newTarget);
			if (strong)
			{
				EXPECT_FALSE(DropReference(strong));
			}
		}
		EXPECT_TRUE(Release(oldTarget));
		EXPECT_TRUE(Release(newTarget));
		for (WeakRefSlot& slot : slots)
			W::Reset(&slot);
		EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
	}
}

// The host's FreeObject: a block flagged with weak references has them
// cleared first, and a block a callback keeps is neither destructed nor freed.
class FreeObjectWeakTest : public WeakRefServicesTest
{
protected:
	RecordingAllocator _thread;
	RecordingAllocator _global;
	// Declared after the two allocators because it takes their addresses; it is therefore also
	// destroyed before them.
	AllocatorInstaller _installer{&_thread, &_global};
};

TEST_F(FreeObjectWeakTest, KeptBlockIsLeftAloneAndAFreedOneClearsItsReferences)
{
	// Static, so that the destructor lambda needs no capture. The kept block comes first, so the
	// count must go from 0 to 1.
	static Int destructed;
	destructed = 0;
	callLog.clear();
	for (const Bool keep : {true, false})
	{
		void* object = _global.Alloc(32, true, nullptr);
		WeakRefSlot slot = nullptr;
		ASSERT_TRUE(W::Set(&slot, object));
		ASSERT_TRUE(W::AddDestructionCallback(object, keep ? &LogAndKeep : &LogAndLetGo, const_cast<char*>(keep ? "keep" : "go")));
		// Discards the recorded allocation, so the count below covers only what FreeObject does.
		_global.TakeCalls();
		System::FreeObject(object, [](void*) { ++destructed; });
		// The slot reads null in both rounds: keeping the block does not keep its weak references.
		EXPECT_EQ(WeakRef::Get(&slot), nullptr);
		EXPECT_EQ(destructed, keep ? 0 : 1);
		EXPECT_EQ(_global.TakeCalls().size(), keep ? 0u : 1u);
		W::Reset(&slot);
		// FreeObject left this block allocated, so the test has to free it.
		if (keep)
			_global.Free(object);
	}
	EXPECT_EQ(callLog, (std::vector<std::string>{"keep", "go"}));
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo::test
