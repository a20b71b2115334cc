#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "implementation/host/systemfunctions.h"
#include "memory/allocationentry.h"
#include "memory/memoryglobals.h"
#include "memory/slotallocator.h"
#include "memory/memorytestsupport.h"
#include "host/systemtestsupport.h"

namespace tarvo
{
namespace
{

using test::AllocatorInstaller;
using test::RecordingAllocator;

constexpr SourceLocation ENTRY_CALLER{"caller.cpp", 7, nullptr};
constexpr Int ENTRY_REQUEST = 24;

// A slot allocator of its own class: its overrides must be reached.
class CountingSlotAllocator : public SlotAllocator
{
public:
	using SlotAllocator::SlotAllocator;

	void* Alloc(Int size, Bool clear, const SourceLocation* location) override
	{
		++allocs;
		return SlotAllocator::Alloc(size, clear, location);
	}
	void Free(void* block) override
	{
		++frees;
		SlotAllocator::Free(block);
	}

	Int allocs = 0;
	Int frees = 0;
};

// The list of `allocator` that serves a request of ENTRY_REQUEST bytes.
SlotContainerList* EntryListFor(SlotAllocator& allocator)
{
	return &allocator.GetList(SizeClassOf(ENTRY_REQUEST));
}

SlotContainerList* EntryListOfBlock(const void* block)
{
	return reinterpret_cast<SlotContainer*>(SlotHeader::Of(block)->Word(0))->list.load();
}

struct DirectEntryRow
{
	const char* name;
	std::function<std::unique_ptr<SlotAllocator>()> make;
	Bool direct;
};

// Only a plain slot allocator bound to the calling thread is called past its
// virtual table; any other one gets every request itself.
TEST(AllocationEntry, OnlyTheThreadsOwnPlainSlotAllocatorIsCalledDirectly)
{
	const DirectEntryRow rows[] = {
		{"bound here", [] { return std::make_unique<SlotAllocator>(true, false, nullptr); }, true},
		{"unbound", [] { return std::make_unique<SlotAllocator>(false, false, nullptr); }, false},
		{"bound to another thread",
			[] {
				std::unique_ptr<SlotAllocator> made;
				std::thread([&made] { made = std::make_unique<SlotAllocator>(true, false, nullptr); }).join();
				return made;
			},
			false},
		{"derived", [] { return std::make_unique<CountingSlotAllocator>(true, false, nullptr); }, false},
	};
	for (const DirectEntryRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		std::unique_ptr<SlotAllocator> allocator = row.make();
		RecordingAllocator global;
		AllocatorInstaller installer(allocator.get(), &global);
		// The first request finds the allocator in the key, the second one in the cache.
		void* blocks[2] = {System::Alloc(ENTRY_REQUEST, &ENTRY_CALLER), System::Alloc(ENTRY_REQUEST, &ENTRY_CALLER)};
		for (void* block : blocks)
		{
			ASSERT_NE(block, nullptr);
			EXPECT_EQ(EntryListOfBlock(block), EntryListFor(*allocator));
		}
		EXPECT_EQ(cachedThreadAllocator.allocator, allocator.get());
		EXPECT_EQ(cachedThreadAllocator.ownSlots, row.direct ? allocator.get() : nullptr);
		EXPECT_EQ(cachedThreadAllocator.ownSlotsGeneration == memoryGlobals.keyGeneration.load(), row.direct);
		if (auto* counting = dynamic_cast<CountingSlotAllocator*>(allocator.get()))
		{
			EXPECT_EQ(counting->allocs, 2);
		}
		for (void* block : blocks)
			allocator->Free(block);
	}
}

// Small requests find their list in the thread's own table: each size, at
// the table's steps and its end, lands in the list the allocator itself
// picks, as does a cleared request and the first size past the table.
TEST(AllocationEntry, SmallRequestsLandInTheListTheAllocatorPicks)
{
	SlotAllocator allocator(true, false, nullptr);
	RecordingAllocator global;
	AllocatorInstaller installer(&allocator, &global);
	constexpr Int SIZES[] = {0, 1, 15, 16, 17, 31, 32, 33, 127, 128, 129, 1008, 1009, 1023, 1024, 1025, 4096};
	for (Bool clear : {false, true})
		for (Int size : SIZES)
		{
			SCOPED_TRACE(::testing::Message() << "size " << size << (clear ? ", cleared" : ""));
			void* block = AllocateBlock(size, clear, &ENTRY_CALLER);
			ASSERT_NE(block, nullptr);
			EXPECT_EQ(EntryListOfBlock(block), &allocator.ListOf(size));
			EXPECT_GE(allocator.GetBlockSize(block), size);
			allocator.Free(block);
		}
	EXPECT_EQ(cachedThreadAllocator.ownSlots, &allocator);
	EXPECT_EQ(AllocateBlock(-1, false, &ENTRY_CALLER), nullptr);
}

// A thread caches its allocator as bound: unbinding it must end the direct
// calls, which take slots without atomic operations.
TEST(AllocationEntry, UnbindingTheAllocatorEndsTheDirectCalls)
{
	SlotAllocator allocator(true, false, nullptr);
	RecordingAllocator global;
	AllocatorInstaller installer(&allocator, &global);
	void* first = System::Alloc(ENTRY_REQUEST, &ENTRY_CALLER);
	EXPECT_EQ(cachedThreadAllocator.ownSlots, &allocator);
	allocator.SetOwnerThread(false);
	void* second = System::Alloc(ENTRY_REQUEST, &ENTRY_CALLER);
	EXPECT_EQ(cachedThreadAllocator.allocator, &allocator);
	EXPECT_EQ(cachedThreadAllocator.ownSlots, nullptr);
	EXPECT_NE(cachedThreadAllocator.ownSlotsGeneration, memoryGlobals.keyGeneration.load());
	EXPECT_EQ(EntryListOfBlock(second), EntryListFor(allocator));
	allocator.Free(first);
	allocator.Free(second);
}

// A thread that has cached no allocator yet must not take the direct path,
// also while no key exists (generation 0): it asks the memory set-up.
TEST(AllocationEntry, AThreadWithNothingCachedAsksTheMemorySetUpEvenWithoutAKey)
{
	SlotAllocator own(true, false, nullptr);
	RecordingAllocator global;
	AllocatorInstaller installer(&own, &global);
	const UInt generation = memoryGlobals.keyGeneration.exchange(0);
	std::thread([] {
		void* block = AllocateBlock(ENTRY_REQUEST, false, &ENTRY_CALLER);
		EXPECT_NE(block, nullptr);
		FreeBlock(block);
	}).join();
	memoryGlobals.keyGeneration.store(generation);
	const std::vector<test::AllocatorCall> calls = global.TakeCalls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0]._operation, "Alloc");
	EXPECT_EQ(calls[1]._operation, "Free");
}

// Frees skip the virtual table only for the global slot allocator itself;
// either way the slot goes back to its container.
TEST(AllocationEntry, FreesReachTheGlobalSlotAllocatorOrTheOverride)
{
	for (Bool derived : {false, true})
	{
		SCOPED_TRACE(derived);
		SlotAllocator own(true, false, nullptr);
		CountingSlotAllocator counting(true, false, nullptr);
		ThreadAllocator* global = derived ? static_cast<ThreadAllocator*>(&counting) : &GetGlobalSlotAllocator();
		AllocatorInstaller installer(&own, global);
		void* block = System::Alloc(ENTRY_REQUEST, &ENTRY_CALLER);
		auto* container = reinterpret_cast<SlotContainer*>(SlotHeader::Of(block)->Word(0));
		System::Free(block);
		EXPECT_EQ(counting.frees, derived ? 1 : 0);
		EXPECT_EQ(container->GetLiveCount(), 0u);
		EXPECT_EQ(container->freeList.load(), SlotHeader::Of(block));
	}
}

} // namespace
} // namespace tarvo
