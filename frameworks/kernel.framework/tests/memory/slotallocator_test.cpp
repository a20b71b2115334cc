/*
 * Tests the slot allocator through its public calls and through the words it keeps in memory.
 * Small requests take fixed-size slots from containers grouped in one list for each size class,
 * while larger ones become system blocks tied to a book keeper slot. Two header words in front of
 * each slot carry its state, so many tests read them directly to tell a live slot from a freed
 * one. The thread that frees matters: the owner's frees go to a container's free list, other
 * threads' frees go to its remote stack, and helper threads are joined before the result is
 * checked. Further tests move containers between allocators, count release rounds until empty
 * containers go, and destroy registries with allocators still linked. Tests that change global
 * state, such as the conservative limit, put it back themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "memory/largeblockcache.h"
#include "memory/memoryglobals.h"
#include "memory/slotallocator.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Without the address sanitizer the macro stays undefined and a later #if reads it as 0, so both
// the sanitizer header and the poisoning tests at the end drop out.
#define TARVO_TEST_POISONING 1
#endif
#endif
#if TARVO_TEST_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace tarvo
{

struct SlotAllocatorInspector
{
	// Clears the back pointer alone. The allocator stays linked in its registry's list, which is
	// the broken state that the last registry test needs.
	static void ForgetRegistry(SlotAllocator& allocator) { allocator._registryOwner = nullptr; }
};

namespace test
{
namespace
{

// Word 0 of a live slot holds its container's address, and this reads it unchecked. Once the slot
// is freed, word 0 becomes the link to the next free slot, so tests that need the container
// afterwards must fetch it before the free.
SlotContainer* ContainerOf(const void* block)
{
	return reinterpret_cast<SlotContainer*>(SlotHeader::Of(block)->Word(0));
}

class SlotAllocatorTest : public ::testing::Test
{
protected:
	// Bound to the thread that runs the test and tied to no registry. Each test gets a new one, so
	// its first allocation in a class opens a new container and exact slot and container counts
	// can be expected.
	std::unique_ptr<SlotAllocator> allocator = std::make_unique<SlotAllocator>(true, false, nullptr);
};

// The owner check of the free's fast path compares this identity: each
// thread is known by its own, and neither by another thread's nor by the
// unbound owner 0.
TEST(ThreadIdentity, TheFastPathSeesEachThreadsOwnIdentity)
{
	const UInt mainId = CurrentThreadId();
	auto check = [mainId](Bool onMain) {
		const UInt id = CurrentThreadId();
		EXPECT_EQ(id, UInt(pthread_self()));
		EXPECT_TRUE(IsKnownThread(id));
		EXPECT_FALSE(IsKnownThread(0));
		// On the helper thread the main thread's identity must be unknown. Were it known there, a
		// free from that thread would pass for the owner's and touch the free list without the
		// remote stack.
		EXPECT_EQ(IsKnownThread(mainId), onMain);
	};
	check(true);
	std::thread(check, false).join();
}

TEST(SlotContainer, LayoutTagAndAddressOrder)
{
	SlotContainer* container = CreateContainer(8186, 32);
	ASSERT_NE(container, nullptr);
	// The container takes 128 bytes on top of its slots: 8186 * 32 + 128 = 262080.
	EXPECT_EQ(GetStaticSystemAllocator().GetBlockSize(container), 8186 * 32 + 128);
	EXPECT_EQ(reinterpret_cast<const UInt*>(container)[-1], 2308103639851582683ull);
	// The first block starts at byte 128, and its 16-byte header sits in front of it at byte 112.
	// The headers therefore overlap the 128-byte area, and the last 16 bytes of the container stay
	// behind the last block.
	EXPECT_EQ(reinterpret_cast<char*>(container->FirstSlotHeader()->GetBlock()), reinterpret_cast<char*>(container) + 128);
	// A new container writes no slot header: its slots are carved as they go out.
	EXPECT_EQ(container->freeList.load(), nullptr);
	EXPECT_EQ(container->GetCarvedBytes(), 0);
	EXPECT_FALSE(container->IsExhausted());
	SlotContainerList list;
	// The list is built by hand, without an allocator. Its slot size and slot count must match
	// those the container was created with, and the container must be linked and made current
	// before slots are taken from it.
	list.Configure(0, 32, 8186);
	list.LinkContainer(container);
	list.current.store(container);
	char* first = reinterpret_cast<char*>(container) + 128;
	for (Int i = 0; i < 8186; ++i)
	{
		void* block = list.TakeSlot(false, 0);
		ASSERT_EQ(static_cast<char*>(block), first + 32 * i);
		// Taking a slot writes its header: word 0 now names the container.
		ASSERT_EQ(SlotHeader::Of(block)->Word(0), reinterpret_cast<UInt>(container));
	}
	// Carved bytes count whole slots, headers included, so the full container stands at 8186 * 32
	// = 261952, without the 128 extra bytes.
	EXPECT_EQ(container->GetCarvedBytes(), 8186 * 32);
	EXPECT_TRUE(container->IsExhausted());
	EXPECT_EQ(container->GetLiveCount(), 8186u);
	// No allocator owns this container, so the list has to free it with all its slots still live.
	list.FreeAllContainers();
}

TEST_F(SlotAllocatorTest, SlotsAreHandedOutInAddressOrder)
{
	// Ten bytes fit the smallest slot of 32 bytes, of which 16 are usable. The allocator is new,
	// so this is the first slot of its container.
	char* first = static_cast<char*>(allocator->Alloc(10, false, nullptr));
	EXPECT_EQ(first, reinterpret_cast<char*>(ContainerOf(first)) + 128);
	for (Int i = 1; i < 5; ++i)
	{
		void* block = allocator->Alloc(10, false, nullptr);
		EXPECT_EQ(static_cast<char*>(block), first + 32 * i);
		const SlotHeader* header = SlotHeader::Of(block);
		EXPECT_EQ(header->Word(0), reinterpret_cast<UInt>(ContainerOf(first)));
		// Word 1 is zero while a slot is live. A freed slot holds its container's address there
		// instead, and the checks for double frees and damage build on this difference.
		EXPECT_EQ(header->Word(1), 0u);
	}
}

struct ClassRow
{
	Int slotSize;
	// The slot size less the 16 bytes of its header.
	Int usable;
	Int slots;
};

TEST_F(SlotAllocatorTest, TheThirtyFiveClasses)
{
	// Expected slot size, usable size and slot count, ordered by class index. Larger slots come in
	// smaller numbers, which keeps the containers near one size: 4 * 65216 + 128 = 260992 bytes
	// for the last class against 262080 for the first. Some middle classes use much smaller
	// containers, such as 63 * 1280 + 128 = 80768.
	const ClassRow rows[] = {{32, 16, 8186}, {64, 48, 4093}, {128, 112, 1022}, {192, 176, 511}, {256, 240, 511}, {320, 304, 511},
		{384, 368, 511}, {448, 432, 511}, {512, 496, 511}, {640, 624, 255}, {768, 752, 255}, {896, 880, 255}, {1024, 1008, 255},
		{1280, 1264, 63}, {1536, 1520, 63}, {1792, 1776, 63}, {1984, 1968, 64}, {3008, 2992, 32}, {4032, 4016, 32},
		{6080, 6064, 32}, {8128, 8112, 32}, {12224, 12208, 21}, {16320, 16304, 16}, {20416, 20400, 12}, {24512, 24496, 10},
		{28608, 28592, 9}, {32704, 32688, 8}, {36800, 36784, 7}, {40896, 40880, 6}, {44992, 44976, 5}, {49088, 49072, 5},
		{53184, 53168, 4}, {57280, 57264, 4}, {61376, 61360, 4}, {65216, 65200, 4}};
	ASSERT_EQ(sizeClasses.classCount, 35);
	for (Int i = 0; i < 35; ++i)
	{
		SCOPED_TRACE(i);
		const ClassRow& row = rows[i];
		EXPECT_EQ(sizeClasses.classes[i].slotSize, row.slotSize);
		EXPECT_EQ(sizeClasses.classes[i].slotCount, row.slots);
		// Class 15 serves up to 1712 bytes only: the large index takes over there.
		const Int request = i == 15 ? 1712 : row.usable;
		EXPECT_EQ(SizeClassOf(request), i);
		void* block = allocator->Alloc(request, false, nullptr);
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(allocator->GetBlockSize(block), row.usable);
		// For class 15 the usable size of 1776 lies above the 1712 bytes the class serves, so
		// asking for that size leads to class 16. In the other classes the usable size leads back
		// to the same class.
		EXPECT_EQ(SizeClassOf(row.usable), i == 15 ? 16 : i);
		SlotContainer* container = ContainerOf(block);
		EXPECT_EQ(container->list.load(), &allocator->GetList(i));
		EXPECT_EQ(container->GetSlotCount(), row.slots);
		// The container is one system block, so the system allocator reports its whole size.
		EXPECT_EQ(GetStaticSystemAllocator().GetBlockSize(container), row.slots * row.slotSize + 128);
		allocator->Free(block);
	}
	EXPECT_EQ(allocator->GetLargestSlotBlock(), 65200);
	// The list array has more entries than there are classes. Those from 35 on stay unconfigured,
	// which shows as a slot size of 0.
	for (Int i = 35; i < 64; ++i)
		EXPECT_EQ(allocator->GetList(i).GetSlotSize(), 0);
}

TEST_F(SlotAllocatorTest, RequestsFindTheirClass)
{
	struct Row
	{
		Int request;
		// -1 marks a request too large for a slot.
		Int sizeClass;
		Int blockSize;
	};
	// The pairs sit on the edges: 16 bytes still fit class 0 and 17 need class 1, 1712 is the last
	// size of class 15, and 65200 is the last that takes a slot. A request of 65201 becomes a
	// large block that reports exactly the size asked for, whereas a slot reports its full usable
	// size. A request of 0 also gets a real block.
	const Row rows[] = {{0, 0, 16}, {16, 0, 16}, {17, 1, 48}, {20, 1, 48}, {49, 2, 112}, {1712, 15, 1776}, {1713, 16, 1968},
		{65200, 34, 65200}, {65201, -1, 65201}};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.request);
		void* block = allocator->Alloc(row.request, true, nullptr);
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(allocator->GetBlockSize(block), row.blockSize);
		if (row.sizeClass >= 0)
		{
			EXPECT_EQ(SizeClassOf(row.request), row.sizeClass);
			EXPECT_EQ(ContainerOf(block)->list.load(), &allocator->GetList(row.sizeClass));
		}
		else
			EXPECT_TRUE(IsLargeBlockWithBookKeeper(block));
		allocator->Free(block);
	}
	// A negative size, and one so near the top of Int that little room is left for adding headers,
	// must both give null.
	EXPECT_EQ(allocator->Alloc(-1, false, nullptr), nullptr);
	EXPECT_EQ(allocator->Alloc(std::numeric_limits<Int>::max() - 50, false, nullptr), nullptr);
}

// The list is found through a table of byte offsets: every size, not only
// the class boundaries, must land in its class's list.
TEST_F(SlotAllocatorTest, EveryRequestSizeTakesFromItsClasssList)
{
	// Starts at 0, since an empty request also takes a slot. Each block is freed before the next
	// size is tried, so the walk needs no more than one slot of a class at a time.
	for (Int size = 0; size <= sizeClasses.largestSlotBlock; ++size)
	{
		void* block = allocator->Alloc(size, false, nullptr);
		ASSERT_NE(block, nullptr);
		ASSERT_EQ(ContainerOf(block)->list.load(), &allocator->GetList(SizeClassOf(size))) << size;
		allocator->Free(block);
	}
}

TEST_F(SlotAllocatorTest, ReallocKeepsOrMoves)
{
	struct Row
	{
		Int from;
		Int to;
		int same; // 1 the same block, 0 another one, -1 either (the C heap decides)
		Int blockSize;
	};
	// A slot stays when the new size still fits and the shrink is modest. From 600 the slot has
	// 624 usable bytes: 400 and 624 stay, 625 no longer fits and moves to 752. The ratio alone
	// does not decide a shrink, since 20 of 240 stays while 200 of 624 moves. A large block shrunk
	// to 100 reports 100 and not a slot's 112, so it remains a large block.
	const Row rows[] = {{600, 400, 1, 624}, {600, 200, 0, 240}, {600, 624, 1, 624}, {600, 625, 0, 752}, {200, 20, 1, 240},
		{100, 113, 0, 176}, {70000, 90000, -1, 90000}, {70000, 100, -1, 100}, {20, 70000, 0, 70000}};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(::testing::Message() << row.from << " -> " << row.to);
		auto* block = static_cast<unsigned char*>(allocator->Alloc(row.from, false, nullptr));
		// The pattern repeats every 251 bytes, a prime, so content copied from a wrong offset is
		// unlikely to match by chance.
		for (Int i = 0; i < row.from; ++i)
			block[i] = static_cast<unsigned char>(i % 251);
		auto* moved = static_cast<unsigned char*>(allocator->Realloc(block, row.to, nullptr));
		ASSERT_NE(moved, nullptr);
		if (row.same >= 0)
		{
			EXPECT_EQ(moved == block, row.same == 1);
		}
		EXPECT_EQ(allocator->GetBlockSize(moved), row.blockSize);
		// Just the bytes common to both sizes are promised to survive. What lies beyond the old
		// size after growing is left unchecked.
		for (Int i = 0; i < std::min(row.from, row.to); ++i)
			ASSERT_EQ(moved[i], static_cast<unsigned char>(i % 251)) << i;
		allocator->Free(moved);
	}
	// Realloc of null acts as an allocation: 30 bytes land in class 1 with 48 usable bytes.
	void* fresh = allocator->Realloc(nullptr, 30, nullptr);
	EXPECT_EQ(allocator->GetBlockSize(fresh), 48);
	// A failed Realloc returns null and leaves the old block alive, so the test still has to free
	// it.
	EXPECT_EQ(allocator->Realloc(fresh, -1, nullptr), nullptr);
	allocator->Free(fresh);
}

// A pointer 64 bytes into a zeroed plain buffer.
struct ForeignSlotBlock
{
	// The header of the block lies at bytes 48 to 63 of the buffer. Zeroing them makes both header
	// words zero, so the slot names no container.
	ForeignSlotBlock() { memset(buffer, 0, sizeof(buffer)); }
	void* Get() { return buffer + 64; }
	alignas(64) char buffer[256];
};

TEST_F(SlotAllocatorTest, PointersOfNoContainerAreInvalid)
{
	ForeignSlotBlock foreign;
	// Marks the block's own bytes, so that the later comparison shows the refused Realloc wrote
	// nothing there.
	memset(foreign.buffer + 64, 'x', 16);
	Int size = -1;
	std::string output = Capture([&] { size = allocator->GetBlockSize(foreign.Get()); });
	EXPECT_TRUE(IsCriticalLine(output, "Stop: Invalid pointer.", "slotallocator.cpp")) << output;
	EXPECT_EQ(size, 0);
	void* moved = foreign.Get();
	output = Capture([&] { moved = allocator->Realloc(foreign.Get(), 100, nullptr); });
	EXPECT_TRUE(IsCriticalLine(output, "Stop: Invalid pointer.", "slotallocator.cpp")) << output;
	EXPECT_EQ(moved, nullptr);
	EXPECT_EQ(memcmp(foreign.buffer + 64, "xxxxxxxxxxxxxxxx", 16), 0);
	// Free prints nothing for such a pointer, unlike GetBlockSize and Realloc, which report it.
	EXPECT_EQ(Capture([&] { allocator->Free(foreign.Get()); }), "");
}

TEST_F(SlotAllocatorTest, SystemBlocksAreFreedAsLargeBlocksWithoutBookKeeper)
{
	// Freed large blocks reach the system allocator at once.
	LargeBlockCacheOff cacheOff;
	const UInt start = Used();
	// Allocated past the slot allocator, so no book keeper was tied to it. Freeing it must bring
	// the use back to the start without a report about a missing tie.
	void* block = GetStaticSystemAllocator().Alloc(500, false, nullptr);
	EXPECT_EQ(allocator->GetBlockSize(block), 500);
	EXPECT_EQ(Capture([&] { allocator->Free(block); }), "");
	EXPECT_EQ(Used(), start);
}

TEST_F(SlotAllocatorTest, LargeBlocksAreTiedToBookKeepers)
{
	// Freed large blocks reach the system allocator at once.
	LargeBlockCacheOff cacheOff;
	const UInt start = Used();
	void* block = allocator->Alloc(100000, false, nullptr);
	// The block's header stores the keeper's address, and the keeper stores the address of that
	// header field. The two must point at each other, so a change to either side shows when the
	// block is freed.
	auto* link = &SystemBlockHeader::Of(block)->bookKeeperLink;
	auto* keeper = reinterpret_cast<UInt*>(*link);
	ASSERT_NE(keeper, nullptr);
	EXPECT_EQ(*keeper, reinterpret_cast<UInt>(link));
	EXPECT_EQ(ContainerOf(keeper)->GetUsableSize(), 16);
	// Book keepers have a list of their own, apart from the list of class 0, although their slots
	// have the same 16 usable bytes.
	EXPECT_EQ(ContainerOf(keeper)->list.load(), &allocator->GetBookKeepers());
	void* moved = allocator->Realloc(block, 200000, nullptr);
	auto* newLink = &SystemBlockHeader::Of(moved)->bookKeeperLink;
	// Growing may move the block and with it the link field. The same keeper is kept, but it must
	// be pointed at the field's new address.
	EXPECT_EQ(*newLink, reinterpret_cast<UInt>(keeper));
	EXPECT_EQ(*keeper, reinterpret_cast<UInt>(newLink));
	// Must be read before the free, which overwrites word 0 of the keeper's slot.
	SlotContainer* keeperContainer = ContainerOf(keeper);
	allocator->Free(moved);
	EXPECT_EQ(SlotHeader::Of(keeper)->Word(1), reinterpret_cast<UInt>(keeperContainer)) << "the book keeper slot is free again";
	EXPECT_EQ(keeperContainer->GetLiveCount(), 0u);
	EXPECT_EQ(Used() - start, UInt(32 * 32 + 128)) << "only the book-keeper container stays";
}

// The statistics take a large block's size from its book keeper, never from
// the block, which another thread may free meanwhile: every tie keeps it current.
TEST_F(SlotAllocatorTest, StatisticsCountEachLargeBlockAtItsCurrentSize)
{
	// Blocks cached by earlier tests could serve the first request with another size, so the cache
	// is emptied first and again at the end.
	TrimLargeBlockCache(true);
	// Statistics count the whole container of book keepers as used: 32 slots of 32 bytes plus 128,
	// or 1152 bytes. The first step therefore expects 101152 in both totals.
	constexpr Int KEEPER_CONTAINER = 32 * 32 + 128;
	struct Step
	{
		const char* what;
		Int request;
		Int counted;
	};
	// Allocate, grow, shrink, free into the cache and take it back for a smaller request.
	const Step steps[] = {{"alloc", 100000, 100000}, {"grow", 200000, 200000}, {"shrink", 90000, 90000}, {"cached", 70000, 90000}};
	void* block = nullptr;
	for (const Step& step : steps)
	{
		SCOPED_TRACE(step.what);
		// Compares addresses and not text: both sides are the same array element in the last step,
		// so no string comparison is needed.
		if (step.what == steps[3].what)
		{
			allocator->Free(block);
			block = allocator->Alloc(step.request, false, nullptr);
		}
		else
			block = allocator->Realloc(block, step.request, nullptr);
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(allocator->GetBlockSize(block), step.counted);
		const MemoryStatistics statistics = allocator->GetStatistics(0);
		EXPECT_EQ(statistics.used, step.counted + KEEPER_CONTAINER);
		EXPECT_EQ(statistics.reserved, step.counted + KEEPER_CONTAINER);
		Int enumerated = -1;
		// The callback overwrites its result each time. That is enough because the large block is
		// the one block reported; the book keeper itself is not listed.
		allocator->EnumerateBlocks([](void* user, void*, Int size, Bool) { *static_cast<Int*>(user) = size; }, &enumerated);
		EXPECT_EQ(enumerated, step.counted);
	}
	allocator->Free(block);
	TrimLargeBlockCache(true);
}

TEST_F(SlotAllocatorTest, AnOverwrittenBookKeeperLinkIsReportedAndTheBlockStillFreed)
{
	// Freed large blocks reach the system allocator at once.
	LargeBlockCacheOff cacheOff;
	void* block = allocator->Alloc(100000, false, nullptr);
	// Taken after the allocation, so that the later difference shows the block alone and not the
	// book keeper's container.
	const UInt start = Used();
	auto* link = &SystemBlockHeader::Of(block)->bookKeeperLink;
	auto* keeper = reinterpret_cast<UInt*>(*link);
	SlotContainer* keeperContainer = ContainerOf(keeper);
	UInt elsewhere = 0;
	*link = reinterpret_cast<UInt>(&elsewhere);
	const std::string output = Capture([&] { allocator->Free(block); });
	EXPECT_TRUE(IsCriticalLine(output,
		"Stop: Something has either overwritten the book keeper pointer or the book keeper data is messed up.", "slotcontainer.cpp"))
		<< output;
	// The block's memory goes back despite the report. The keeper's slot stays live, since a link
	// that cannot be trusted must not decide which slot to return.
	EXPECT_EQ(Used(), start - 100000);
	EXPECT_EQ(keeperContainer->GetLiveCount(), 1u) << "the book keeper is not returned";
	EXPECT_EQ(ContainerOf(keeper), keeperContainer);
	EXPECT_EQ(*keeper, 0u) << "and no longer names the freed block";
}

// Fills a 4-slot container of class 34 and gives back its blocks.
std::vector<void*> FillLargestClass(ThreadAllocator& allocator)
{
	// Class 34 has four slots in a container, so four requests leave it fully carved with nothing
	// on its free list. That makes full containers cheap to set up. The caller has to free the
	// blocks or leave them to the allocator's destruction.
	std::vector<void*> blocks;
	for (int i = 0; i < 4; ++i)
		blocks.push_back(allocator.Alloc(65000, false, nullptr));
	return blocks;
}

TEST_F(SlotAllocatorTest, DoubleFreeAtTheEndOfTheFreeChain)
{
	std::vector<void*> blocks = FillLargestClass(*allocator);
	SlotContainer* container = ContainerOf(blocks[0]);
	ASSERT_EQ(container->freeList.load(), nullptr);
	allocator->Free(blocks[2]);
	SlotHeader* header = SlotHeader::Of(blocks[2]);
	ASSERT_EQ(container->freeList.load(), header);
	// This is the hard case for the check. The last slot of a chain has no next link, so its word
	// 0 is zero just as in a header that names no container. What still sets it apart is word 1,
	// which holds the container's address.
	ASSERT_EQ(header->Word(0), 0u) << "the freed slot ends its chain";
	const UInt start = Used();
	std::string output = Capture([&] { allocator->Free(blocks[2]); });
	EXPECT_TRUE(IsCriticalLine(output, "Double free of memory block", "slotallocator.cpp")) << output;
	EXPECT_EQ(container->freeList.load(), header);
	EXPECT_EQ(header->Word(0), 0u);
	// The count stays at three live slots. Counting the second free would bring the container to
	// empty too early, while other blocks in it are still in use.
	EXPECT_EQ(container->GetLiveCount(), 3u);
	EXPECT_EQ(Used(), start);
	bool valid = true;
	// IsSlotValid finds the same state on its own and reports it from another source file than
	// Free does.
	output = Capture([&] { valid = IsSlotValid(header); });
	EXPECT_FALSE(valid);
	EXPECT_TRUE(IsCriticalLine(output, "Double free of memory block", "slotcontainer.cpp")) << output;
	EXPECT_TRUE(IsSlotValid(SlotHeader::Of(blocks[0])));
}

TEST_F(SlotAllocatorTest, DoubleFreeAtTheBottomOfTheRemoteStack)
{
	std::vector<void*> blocks = FillLargestClass(*allocator);
	SlotContainer* container = ContainerOf(blocks[0]);
	// The fixture's allocator belongs to the test thread, so a free from this helper takes the
	// remote path. Joining it makes the following reads safe to compare.
	std::thread([&] { allocator->Free(blocks[1]); }).join();
	SlotHeader* header = SlotHeader::Of(blocks[1]);
	ASSERT_EQ(container->remoteFree.load(), header);
	ASSERT_EQ(header->Word(0), 0u);
	std::string output;
	std::thread([&] { output = Capture([&] { allocator->Free(blocks[1]); }); }).join();
	EXPECT_TRUE(IsCriticalLine(output, "Double free of memory block", "slotallocator.cpp")) << output;
	EXPECT_EQ(container->remoteFree.load(), header);
	EXPECT_EQ(header->Word(0), 0u);
	// Remote frees are counted apart from the owner's. A second free that raised this counter
	// would make the live count drop to two.
	EXPECT_EQ(container->remoteFreedCount.load(), 1u);
	EXPECT_EQ(container->GetLiveCount(), 3u);
}

TEST_F(SlotAllocatorTest, RemoteFreesGoToTheRemoteStackOnly)
{
	std::vector<void*> blocks = FillLargestClass(*allocator);
	SlotContainer* container = ContainerOf(blocks[0]);
	const Int containers = allocator->GetList(34).containerCount.load();
	std::thread([&] { allocator->Free(blocks[3]); }).join();
	// The owner's list stays untouched, so the owner can work on it without meeting other threads
	// there.
	EXPECT_EQ(container->freeList.load(), nullptr);
	EXPECT_EQ(container->remoteFree.load(), SlotHeader::Of(blocks[3]));
	EXPECT_EQ(container->GetLiveCount(), 3u);
	// The container is fully carved and its free list is empty, so the remote stack is the one
	// source left before a new container would be opened.
	void* again = allocator->Alloc(65000, false, nullptr);
	EXPECT_EQ(again, blocks[3]) << "the owner takes the slot back once its free list is dry";
	EXPECT_EQ(allocator->GetList(34).containerCount.load(), containers);
	EXPECT_EQ(container->remoteFree.load(), nullptr);
}

// Whoever frees, a free into an unbound list goes to the remote stack: the
// owner test of the free's fast path must fail for an owner of 0.
TEST(SlotAllocatorUnbound, EveryFreeGoesToTheRemoteStack)
{
	// The first argument is false, which leaves the allocator without an owner thread: its owner
	// is 0.
	SlotAllocator shared(false, false, nullptr);
	void* first = shared.Alloc(100, false, nullptr);
	void* second = shared.Alloc(100, false, nullptr);
	SlotContainer* container = ContainerOf(first);
	shared.Free(first);
	std::thread([&] { shared.Free(second); }).join();
	EXPECT_EQ(container->freeList.load(), nullptr);
	EXPECT_EQ(container->remoteFree.load(), SlotHeader::Of(second));
	// The remote stack hands back the latest free first: the second block is on top and links to
	// the first.
	EXPECT_EQ(SlotHeader::Of(second)->NextFree(), SlotHeader::Of(first));
	EXPECT_EQ(container->remoteFreedCount.load(), 2u);
	EXPECT_EQ(container->GetLiveCount(), 0u);
	EXPECT_EQ(shared.GetList(2).emptyCount.load(), 1);
}

// The owner's last free empties the container also when other threads freed
// some of its slots before: the live count nets out their frees.
TEST_F(SlotAllocatorTest, TheOwnersLastFreeAfterRemoteFreesMarksTheContainerEmpty)
{
	for (const int remote : {0, 1, 3})
	{
		SCOPED_TRACE(remote);
		auto owned = std::make_unique<SlotAllocator>(true, false, nullptr);
		std::vector<void*> blocks;
		// Allocates one block more than the helper thread frees. Block 0 is left for the owner,
		// whose free must then find that the earlier remote frees make it the last one.
		for (int i = 0; i <= remote; ++i)
			blocks.push_back(owned->Alloc(100, false, nullptr));
		SlotContainer* container = ContainerOf(blocks[0]);
		std::thread([&] {
			for (int i = 1; i <= remote; ++i)
				owned->Free(blocks[size_t(i)]);
		}).join();
		ASSERT_EQ(container->GetLiveCount(), 1u);
		EXPECT_EQ(owned->GetList(2).emptyCount.load(), 0);
		owned->Free(blocks[0]);
		EXPECT_EQ(container->GetLiveCount(), 0u);
		// The mark is -1 while a container counts as empty and 0 otherwise, and the list's empty
		// count moves along with it.
		EXPECT_EQ(container->emptyMark.load(), -1);
		EXPECT_EQ(owned->GetList(2).emptyCount.load(), 1);
	}
}

// A cleared request that reuses a written slot reads zero over what it asked
// for, from a slot's free list and from a large block alike.
TEST_F(SlotAllocatorTest, ClearedRequestsOfReusedBlocksReadZero)
{
	// Covers small slots, the largest slot of 65200 bytes and, with 70000, a block that is no
	// slot.
	for (const Int request : {Int(1), Int(16), Int(100), Int(1000), Int(65200), Int(70000)})
	{
		SCOPED_TRACE(request);
		void* dirty = allocator->Alloc(request, false, nullptr);
		// Fills the block with nonzero bytes, so that zeros read later must come from the clearing
		// and not from fresh memory.
		memset(dirty, 0xa5, size_t(request));
		allocator->Free(dirty);
		auto* block = static_cast<unsigned char*>(allocator->Alloc(request, true, nullptr));
		ASSERT_NE(block, nullptr);
		if (request <= 65200)
		{
			EXPECT_EQ(static_cast<void*>(block), dirty) << "the freed slot comes back";
		}
		EXPECT_EQ(std::count(block, block + request, 0), request);
		allocator->Free(block);
	}
}

TEST_F(SlotAllocatorTest, MovedContainersKeepTheirLiveCountAndFreeSlots)
{
	auto target = std::make_unique<SlotAllocator>(true, false, nullptr);
	std::vector<void*> blocks = FillLargestClass(*allocator);
	SlotContainer* container = ContainerOf(blocks[0]);
	allocator->Free(blocks[1]);
	allocator->Free(blocks[2]);
	ASSERT_EQ(container->GetLiveCount(), 2u);
	// Moving retires the source and hands over its containers whole, so the blocks keep their
	// addresses. Blocks handed out before are freed through the target from here on.
	allocator->MoveBlocksTo(target.get());
	EXPECT_TRUE(allocator->IsRetired());
	EXPECT_EQ(allocator->GetList(34).containerCount.load(), 0);
	EXPECT_EQ(container->list.load(), &target->GetList(34));
	EXPECT_EQ(container->GetLiveCount(), 2u);
	// The move also asks the target's list to release empty containers at its next round, without
	// waiting for the stable rounds.
	EXPECT_TRUE(target->GetList(34).forceRelease.load());
	void* first = target->Alloc(65000, false, nullptr);
	void* second = target->Alloc(65000, false, nullptr);
	// Both freed slots must come back, but the order is left open because the move may rebuild the
	// chain.
	EXPECT_TRUE((first == blocks[1] && second == blocks[2]) || (first == blocks[2] && second == blocks[1]));
	EXPECT_EQ(target->GetList(34).containerCount.load(), 1);
	EXPECT_EQ(container->GetLiveCount(), 4u);
	for (void* block : {blocks[0], blocks[3], first, second})
		target->Free(block);
	EXPECT_EQ(container->GetLiveCount(), 0u);
}

// A scan that finds no free slot clears the list's scan hint, and the owner's
// frees into its current container leave it so. A container that gets a free
// slot otherwise (the owner's free into a full one, or a move from a retiring
// allocator) sets it: the next exhausted container gives way to that one, not
// to a new container.
TEST_F(SlotAllocatorTest, AContainerWithAFreeSlotAgainIsFoundBeforeANewOne)
{
	for (const bool moved : {false, true})
	{
		SCOPED_TRACE(moved);
		auto target = std::make_unique<SlotAllocator>(true, false, nullptr);
		SlotContainerList& list = target->GetList(34);
		std::vector<void*> first = FillLargestClass(*target);
		// The fifth block opens a second container. The scan before that found no free slot in the
		// first one and cleared the hint.
		void* opening = target->Alloc(65000, false, nullptr);
		ASSERT_EQ(list.containerCount.load(), 2);
		ASSERT_FALSE(list.scanHint.load());
		target->Free(opening);
		EXPECT_FALSE(list.scanHint.load());
		std::vector<void*> second = FillLargestClass(*target);
		// The second container now holds four blocks too, the first of them in the slot just
		// freed. Both containers are full and the hint is still clear, which is the state both
		// cases start from.
		ASSERT_EQ(second[0], opening);
		ASSERT_EQ(list.containerCount.load(), 2);
		void* expected = first[1];
		if (moved)
		{
			std::vector<void*> kept = FillLargestClass(*allocator);
			allocator->Free(kept[2]);
			allocator->MoveBlocksTo(target.get());
			expected = kept[2];
			// The expected block was freed before the move, so it is taken out of the list of live
			// blocks. The other three are added to those the target frees at the end.
			kept.erase(kept.begin() + 2);
			first.insert(first.end(), kept.begin(), kept.end());
		}
		else
			target->Free(first[1]);
		EXPECT_EQ(target->Alloc(65000, false, nullptr), expected);
		EXPECT_EQ(list.containerCount.load(), moved ? 3 : 2);
		for (void* block : first)
			target->Free(block);
		for (void* block : second)
			target->Free(block);
		if (moved)
		{
			// In the other case the expected block is first[1] and was already freed with its
			// group, so a free here would be a double free. After a move it belongs to neither
			// group and has to be freed on its own.
			target->Free(expected);
			// The move retired the fixture's allocator, so a new one takes its place.
			allocator = std::make_unique<SlotAllocator>(true, false, nullptr);
		}
	}
}

// The order of the former whole chain: freed slots, then uncarved ones in
// address order, and slots freed by other threads only after those.
TEST_F(SlotAllocatorTest, FreedSlotsGoFirstAndRemoteFreesWaitForTheUncarvedOnes)
{
	void* a = allocator->Alloc(65000, false, nullptr);
	void* b = allocator->Alloc(65000, false, nullptr);
	SlotContainer* container = ContainerOf(a);
	// Two of the four slots are carved: 2 * 65216 = 130432 bytes.
	EXPECT_EQ(container->GetCarvedBytes(), 2 * 65216);
	allocator->Free(a);
	EXPECT_EQ(allocator->Alloc(65000, false, nullptr), a);
	std::thread([&] { allocator->Free(b); }).join();
	void* c = allocator->Alloc(65000, false, nullptr);
	// Slot b is already free on the remote stack, yet the next uncarved slot goes out first.
	// Blocks lie one slot size apart, 65216 bytes, header included.
	EXPECT_EQ(static_cast<char*>(c), static_cast<char*>(b) + 65216);
	void* d = allocator->Alloc(65000, false, nullptr);
	EXPECT_EQ(static_cast<char*>(d), static_cast<char*>(c) + 65216);
	EXPECT_TRUE(container->IsExhausted());
	EXPECT_EQ(allocator->Alloc(65000, false, nullptr), b);
	EXPECT_EQ(allocator->GetList(34).containerCount.load(), 1);
	for (void* block : {a, b, c, d})
		allocator->Free(block);
}

// With a freed slot the moved container has a remote stack; without one
// only its uncarved slots tell that it is not full.
TEST(SlotAllocatorMove, AMovedContainerStillHandsOutItsUncarvedSlots)
{
	for (const bool withFreedSlot : {false, true})
	{
		SCOPED_TRACE(withFreedSlot);
		auto source = std::make_unique<SlotAllocator>(true, false, nullptr);
		auto target = std::make_unique<SlotAllocator>(true, false, nullptr);
		void* kept = source->Alloc(100, false, nullptr);
		void* freed = withFreedSlot ? source->Alloc(100, false, nullptr) : nullptr;
		// Does nothing in the round without a freed slot, where the pointer is null.
		source->Free(freed);
		SlotContainer* container = ContainerOf(kept);
		source->MoveBlocksTo(target.get());
		ASSERT_EQ(container->GetLiveCount(), 1u);
		std::vector<void*> blocks;
		// The container has 1022 slots and one is still held, so 1021 more requests fill it
		// exactly.
		for (Int i = 0; i < 1021; ++i)
			blocks.push_back(target->Alloc(100, false, nullptr));
		EXPECT_EQ(target->GetList(2).containerCount.load(), 1);
		EXPECT_EQ(container->GetLiveCount(), 1022u);
		EXPECT_TRUE(container->IsExhausted());
		if (freed)
		{
			EXPECT_NE(std::find(blocks.begin(), blocks.end(), freed), blocks.end());
		}
		// Sorting puts equal addresses side by side, so finding no equal neighbours proves that no
		// slot was handed out twice.
		std::sort(blocks.begin(), blocks.end());
		EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end());
		for (void* block : blocks)
			ASSERT_EQ(ContainerOf(block), container);
		// Request number 1023 finds no room in the moved container and has to open a second one.
		EXPECT_NE(ContainerOf(target->Alloc(100, false, nullptr)), container);
		EXPECT_EQ(target->GetList(2).containerCount.load(), 2);
	}
}

// Past the carve point the memory is whatever the system allocator left,
// here words that look like a handed-out slot of the container.
TEST_F(SlotAllocatorTest, WalksAndChecksStopAtTheCarvePoint)
{
	void* block = allocator->Alloc(100, false, nullptr);
	SlotContainer* container = ContainerOf(block);
	SlotHeader* uncarved = container->SlotHeaderAt(container->GetCarvedBytes());
	// The memory past the carve point is poisoned, so writing there needs it opened first. It is
	// poisoned again before the walk, which makes a walk that reads too far fail under the
	// sanitizer as well.
	UnpoisonRange(uncarved, Int(sizeof(SlotHeader)));
	// Word 0 naming the container and word 1 at zero are exactly the marks of a live slot, so the
	// header alone cannot give this slot away. The carve point has to.
	uncarved->SetWord(0, reinterpret_cast<UInt>(container));
	uncarved->SetWord(1, 0);
	PoisonRange(uncarved, Int(sizeof(SlotHeader)));
	std::vector<void*> found;
	allocator->EnumerateBlocks([](void* user, void* b, Int, Bool) { static_cast<std::vector<void*>*>(user)->push_back(b); }, &found);
	EXPECT_EQ(found, std::vector<void*>{block});
	UnpoisonRange(uncarved, Int(sizeof(SlotHeader)));
	bool valid = true;
	const std::string output = Capture([&] { valid = IsSlotValid(uncarved); });
	EXPECT_FALSE(valid);
	EXPECT_TRUE(IsCriticalLine(output, "Stop", "slotcontainer.cpp")) << output;
	// The next request carves this very slot, after which the same check accepts it.
	EXPECT_EQ(allocator->Alloc(100, false, nullptr), uncarved->GetBlock());
	EXPECT_TRUE(IsSlotValid(uncarved));
}

class ReleaseRoundTest : public SlotAllocatorTest
{
protected:
	// One empty container in the list of class 2.
	SlotContainerList& MakeEmptyContainer()
	{
		// Freeing the container's one block empties it. The container stays linked and is counted
		// as empty, and the release rounds start from there.
		allocator->Free(allocator->Alloc(100, false, nullptr));
		SlotContainerList& list = allocator->GetList(2);
		EXPECT_EQ(list.containerCount.load(), 1);
		EXPECT_EQ(list.emptyCount.load(), 1);
		return list;
	}
};

TEST_F(ReleaseRoundTest, EmptyContainersGoOnTheThirtyThirdStableRound)
{
	SlotContainerList& list = MakeEmptyContainer();
	const UInt start = Used();
	// The first round sees the empty count change from 0 to 1, so it is not yet a stable one. The
	// loop then runs 32 stable rounds and the call after it is the 33rd.
	ASSERT_TRUE(allocator->ReleaseCaches());
	for (int round = 1; round < 33; ++round)
	{
		allocator->ReleaseCaches();
		ASSERT_EQ(list.containerCount.load(), 1) << "stable round " << round;
	}
	allocator->ReleaseCaches();
	EXPECT_EQ(list.containerCount.load(), 0);
	EXPECT_EQ(list.emptyCount.load(), 0);
	EXPECT_EQ(list.releasedContainers, 1);
	// The whole container goes back: 1022 * 128 + 128 = 130944 bytes.
	EXPECT_EQ(Used(), start - UInt(1022 * 128 + 128));
}

TEST_F(ReleaseRoundTest, AChangedEmptyCountStartsTheCountAgain)
{
	SlotContainerList& list = MakeEmptyContainer();
	for (int round = 0; round < 20; ++round)
		allocator->ReleaseCaches();
	// A second container turns empty: the count changed.
	std::vector<void*> blocks;
	// One block more than the 1022 slots of a container, so a second container is needed. Freeing
	// them all leaves two empty ones.
	for (int i = 0; i < 1023; ++i)
		blocks.push_back(allocator->Alloc(100, false, nullptr));
	for (void* block : blocks)
		allocator->Free(block);
	ASSERT_EQ(list.emptyCount.load(), 2);
	// The first of these rounds notes the changed count and the other 32 are stable. The 20 rounds
	// from before no longer count, so the release waits for one more call and then takes both
	// containers.
	for (int round = 0; round < 33; ++round)
		allocator->ReleaseCaches();
	EXPECT_EQ(list.containerCount.load(), 2);
	allocator->ReleaseCaches();
	EXPECT_EQ(list.containerCount.load(), 0);
}

TEST_F(ReleaseRoundTest, AForcedRoundReleasesAtOnce)
{
	SlotContainerList& list = MakeEmptyContainer();
	list.forceRelease.store(true);
	allocator->ReleaseCaches();
	EXPECT_EQ(list.containerCount.load(), 0);
	// The request is used up by the round, so later rounds count stable rounds again.
	EXPECT_FALSE(list.forceRelease.load());
}

TEST_F(ReleaseRoundTest, AboveTheConservativeLimitTheOwnersLastFreeReleases)
{
	// With a limit of 0, memory in use is above it at once. The old value is kept because the
	// limit is global and would affect the tests that follow.
	const Int saved = memoryGlobals.conservativeLimit.exchange(0);
	void* block = allocator->Alloc(100, false, nullptr);
	void* other = allocator->Alloc(100, false, nullptr);
	SlotContainerList& list = allocator->GetList(2);
	allocator->Free(block);
	// One block is still live, so the container must stay although the limit is exceeded.
	EXPECT_EQ(list.containerCount.load(), 1);
	allocator->Free(other);
	EXPECT_EQ(list.containerCount.load(), 0);
	memoryGlobals.conservativeLimit.store(saved);
}

TEST_F(ReleaseRoundTest, OtherThreadsDoNotReleaseABoundList)
{
	SlotContainerList& list = MakeEmptyContainer();
	list.forceRelease.store(true);
	// A bound list belongs to its owner thread, which takes slots from it without expecting
	// another thread to remove containers. The forced release is left pending and the owner's next
	// round carries it out.
	std::thread([&] { allocator->ReleaseCaches(); }).join();
	EXPECT_EQ(list.containerCount.load(), 1);
	allocator->ReleaseCaches();
	EXPECT_EQ(list.containerCount.load(), 0);
}

TEST_F(ReleaseRoundTest, TakingFromAnEmptiedContainerUnmarksIt)
{
	SlotContainerList& list = MakeEmptyContainer();
	void* block = allocator->Alloc(100, false, nullptr);
	SlotContainer* container = ContainerOf(block);
	// A container that hands out a slot again must leave the empty count, or a later round could
	// release it while the slot is in use.
	EXPECT_EQ(list.emptyCount.load(), 0);
	EXPECT_EQ(container->emptyMark.load(), 0);
	allocator->Free(block);
	EXPECT_EQ(list.emptyCount.load(), 1);
	EXPECT_EQ(container->emptyMark.load(), -1);
	// The count is back at one: the stable rounds run on to the release.
	for (int round = 0; round < 34; ++round)
		allocator->ReleaseCaches();
	EXPECT_EQ(list.containerCount.load(), 0);
}

TEST_F(ReleaseRoundTest, AnEmptiedContainerBehindTheHeadGivesWayToTheHead)
{
	std::vector<void*> full = FillLargestClass(*allocator);
	void* alone = allocator->Alloc(65000, false, nullptr);
	SlotContainerList& list = allocator->GetList(34);
	ASSERT_EQ(list.containerCount.load(), 2);
	// The container opened last is at the head.
	ASSERT_EQ(list.head.load(), ContainerOf(alone));
	// A slot freed in the full container brings it to the head; then the
	// newer container empties while it is current.
	allocator->Free(full[1]);
	ASSERT_EQ(list.head.load(), ContainerOf(full[0]));
	allocator->Free(alone);
	EXPECT_EQ(list.emptyCount.load(), 1);
	// The slot comes from the container at the head and not from the current, empty one. Using
	// partly filled containers first leaves the empty one untouched, so it can still be released
	// later.
	EXPECT_EQ(allocator->Alloc(65000, false, nullptr), full[1]);
	EXPECT_EQ(list.emptyCount.load(), 1);
	for (void* block : {full[0], full[1], full[2], full[3]})
		allocator->Free(block);
}

TEST_F(SlotAllocatorTest, StatisticsLines)
{
	for (int i = 0; i < 3; ++i)
		allocator->Alloc(100, false, nullptr);
	MemoryStatistics statistics{};
	const std::string output = Capture([&] { statistics = allocator->GetStatistics(2); });
	char expected[512];
	// Three requests of 100 bytes take slots of 128: 3 * 128 = 384 bytes used, and 1019 * 128 =
	// 130432 free of 1022 * 128 = 130816. The share is about 99.71 percent, computed here from the
	// same numbers so that the printed digits agree.
	snprintf(expected, sizeof(expected),
		"===============\nDump memory statistic: conservative memory handling limit is at %lld\n"
		"slot size 128: 384 used, 130432 free (3 us, 1019 fs, 1 containers, 0)\n"
		"Total: 384 bytes allocated, 130432 free, %f %% free 1 containers\n",
		(long long)GetConservativeLimit(), 130432.0 / 130816.0 * 100.0);
	EXPECT_EQ(output, expected);
	EXPECT_EQ(statistics.used, 384);
	// The reserved size includes the container's 128 extra bytes, which the printed lines leave
	// out.
	EXPECT_EQ(statistics.reserved, 1022 * 128 + 128);
	// Level 0 gives the numbers without printing anything.
	EXPECT_EQ(Capture([&] { statistics = allocator->GetStatistics(0); }), "");
	EXPECT_EQ(statistics.used, 384);
}

TEST_F(SlotAllocatorTest, EnumerationFindsLiveBlocksAndDamagedFreeSlots)
{
	void* a = allocator->Alloc(10, false, nullptr);
	void* b = allocator->Alloc(10, false, nullptr);
	void* c = allocator->Alloc(10, false, nullptr);
	void* large = allocator->Alloc(70000, false, nullptr);
	allocator->Free(b);
	struct Found
	{
		std::vector<std::pair<void*, bool>> blocks;
	} found;
	auto collect = [](void* user, void* block, Int, Bool damaged) { static_cast<Found*>(user)->blocks.push_back({block, damaged}); };
	allocator->EnumerateBlocks(collect, &found);
	// Slots come in address order and the large block last. The intact free slot b is skipped.
	EXPECT_EQ(found.blocks, (std::vector<std::pair<void*, bool>>{{a, false}, {c, false}, {large, false}}));
	// A free slot must name its container in word 1. With that word zeroed, b looks neither live
	// nor properly freed, so the walk reports it as damaged.
	SlotHeader::Of(b)->SetWord(1, 0);
	found.blocks.clear();
	allocator->EnumerateBlocks(collect, &found);
	EXPECT_EQ(found.blocks, (std::vector<std::pair<void*, bool>>{{a, false}, {b, true}, {c, false}, {large, false}}));
	// Puts the free slot's mark back before the fixture destroys the allocator.
	SlotHeader::Of(b)->SetWord(1, reinterpret_cast<UInt>(ContainerOf(a)));
}

TEST_F(SlotAllocatorTest, TaggedReferencesNameTheirContainer)
{
	void* block = allocator->Alloc(30, false, nullptr);
	SlotHeader* header = SlotHeader::Of(block);
	const UInt container = header->Word(0);
	// A 64-aligned record whose preceding word is the container.
	alignas(64) UInt record[16] = {};
	record[7] = container;
	// An odd word 0 is a reference to a record and not a container address. Records are aligned to
	// 64 bytes, so the lowest bit is free for the tag. Without it the address is that of
	// record[8], and the word just before it, record[7], names the container.
	header->SetWord(0, reinterpret_cast<UInt>(&record[8]) + 1);
	EXPECT_TRUE(IsSlotValid(header));
	EXPECT_EQ(allocator->GetBlockSize(block), 48);
	EXPECT_EQ(allocator->Realloc(block, 40, nullptr), block);
	// The record lies on this function's stack, so the slot gets its plain container address back
	// before it is freed.
	header->SetWord(0, container);
	allocator->Free(block);
}

TEST_F(SlotAllocatorTest, DestroyingWithTheLockHeldIsReported)
{
	allocator->GetLock().Lock();
	// The lock is part of the allocator and is destroyed with it, so its own destructor makes the
	// report. The reset has to run inside the capture for that output to be seen.
	const std::string output = Capture([&] { allocator.reset(); });
	EXPECT_TRUE(IsCriticalLine(output, "Assertion failed: The Spinlock is still set while being destructed.", "spinlock.cpp")) << output;
}

TEST(SlotAllocatorRegistry, SharedAllocatorsGoWithTheRegistry)
{
	auto registry = std::make_unique<SlotAllocator>(true, false, nullptr);
	const UInt start = Used();
	// The size is rounded up to a multiple of 64, since aligned_alloc wants a multiple of the
	// alignment: 100 bytes would become 128.
	auto* storage = static_cast<SlotAllocator*>(aligned_alloc(alignof(SlotAllocator), (sizeof(SlotAllocator) + 63) / 64 * 64));
	auto* shared = new (storage) SlotAllocator(false, true, registry.get());
	EXPECT_EQ(registry->GetRegistryHead(), shared);
	EXPECT_EQ(shared->GetRegistryOwner(), registry.get());
	EXPECT_EQ(shared->GetOwnerThread(), 0u);
	void* block = shared->Alloc(1000, false, nullptr);
	ASSERT_NE(block, nullptr);
	// Destroying the registry also runs the shared allocator's destructor, so the test must not
	// call it. The raw storage is not part of that and is released separately below.
	EXPECT_EQ(Capture([&] { registry.reset(); }), "");
	EXPECT_EQ(Used(), start) << "the shared allocator's containers went with the registry";
	free(storage);
}

// A registered allocator may lie in a slot of the registry itself (a custom
// allocator made off the main thread does): it goes before that slot's container.
TEST(SlotAllocatorRegistry, ARegisteredAllocatorInTheRegistrysOwnSlotGoesFirst)
{
	auto registry = std::make_unique<SlotAllocator>(true, false, nullptr);
	// Taken before the storage is allocated, so the final comparison covers the registry's
	// container as well as those of the shared allocator.
	const UInt start = Used();
	void* storage = registry->Alloc(sizeof(SlotAllocator), false, nullptr);
	ASSERT_NE(storage, nullptr);
	auto* shared = new (storage) SlotAllocator(false, true, registry.get());
	ASSERT_EQ(registry->GetRegistryHead(), shared);
	ASSERT_NE(shared->Alloc(1000, false, nullptr), nullptr);
	EXPECT_EQ(Capture([&] { registry.reset(); }), "");
	EXPECT_EQ(Used(), start);
}

TEST(SlotAllocatorRegistry, AnAllocatorLeftInTheRegistryIsReported)
{
	auto registry = std::make_unique<SlotAllocator>(true, false, nullptr);
	auto* storage = static_cast<SlotAllocator*>(aligned_alloc(alignof(SlotAllocator), (sizeof(SlotAllocator) + 63) / 64 * 64));
	auto* shared = new (storage) SlotAllocator(false, true, registry.get());
	// With no owner recorded, the shared allocator cannot take itself out of the list when it is
	// destroyed, and the registry still finds it there.
	SlotAllocatorInspector::ForgetRegistry(*shared);
	const std::string output = Capture([&] { registry.reset(); });
	EXPECT_TRUE(IsCriticalLine(output, "Assertion failed: Allocator not properly removed from list.", "slotallocator.cpp")) << output;
	free(storage);
}

#if TARVO_TEST_POISONING
TEST_F(SlotAllocatorTest, FreeSlotsArePoisoned)
{
	void* block = allocator->Alloc(100, false, nullptr);
	EXPECT_FALSE(__asan_address_is_poisoned(block));
	allocator->Free(block);
	EXPECT_TRUE(__asan_address_is_poisoned(block));
	// The header stays readable while the slot is free, because the free chain and the double free
	// check both use its words.
	EXPECT_FALSE(__asan_address_is_poisoned(SlotHeader::Of(block)));
	void* again = allocator->Alloc(100, false, nullptr);
	EXPECT_EQ(again, block);
	EXPECT_FALSE(__asan_address_is_poisoned(again));
}

TEST_F(SlotAllocatorTest, UncarvedSlotsArePoisoned)
{
	void* block = allocator->Alloc(100, false, nullptr);
	SlotHeader* next = ContainerOf(block)->SlotHeaderAt(ContainerOf(block)->GetCarvedBytes());
	EXPECT_TRUE(__asan_address_is_poisoned(next));
	// An uncarved slot has no header written yet, so header and block are both poisoned, whereas a
	// freed slot keeps its header open. Carving the slot has to open both.
	EXPECT_TRUE(__asan_address_is_poisoned(next->GetBlock()));
	EXPECT_EQ(allocator->Alloc(100, false, nullptr), next->GetBlock());
	EXPECT_FALSE(__asan_address_is_poisoned(next));
	EXPECT_FALSE(__asan_address_is_poisoned(next->GetBlock()));
}
#endif

} // namespace
} // namespace test
} // namespace tarvo
