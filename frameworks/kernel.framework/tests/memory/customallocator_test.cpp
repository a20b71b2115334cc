// Custom allocators: the interface's binding and reference type, blocks in
// containers of their own that go with the allocator, the roads a block is
// freed by, and the list of live allocators behind the memory statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "implementation/host/systemfunctions.h"
#include "implementation/objectmodel/objectmodel.h"
#include "memory/customallocator_impl.h"
#include "memory/memorytestsupport.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/customallocator.h"
#include "tarvo/datatype.h"
#include "tarvo/methodhash.h"
#include "tarvo/testkit/memoryhookinstaller.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo::test
{
namespace
{

// Drives CustomAllocatorImpl directly and through the bound interface table, and checks the
// results against the allocator's own record, which RecordOf reaches by casting the opaque object
// pointer. Blocks come from Alloc, AllocClear, AllocWithFlags or Realloc and return by Free, by
// the front end's Free slot or all together in Destroy. Creation appends the allocator to
// customAllocatorList and destruction removes it, so several tests end by expecting that list
// empty and memory use back at its start. Hooks and the list are shared by the process, so fixture
// members set the hooks up around each test.
CustomAllocator* RecordOf(CustomAllocatorObject* allocator)
{
	return reinterpret_cast<CustomAllocator*>(allocator);
}

// True when the block's slot lies in a container of one of the allocator's lists.
bool InCustomContainer(CustomAllocatorObject* allocator, const void* block)
{
	// The slot's first header word leads to its container; a word that names none is turned away
	// before it is used as a pointer.
	const UInt word = ResolveContainerWord(SlotHeader::Of(block)->Word(0));
	if (!IsContainer(word))
		return false;
	const SlotContainerList* list = reinterpret_cast<SlotContainer*>(word)->list.load();
	CustomAllocator* record = RecordOf(allocator);
	// The lists lie in a row inside the record, so an address between the first and the last of
	// them belongs to this allocator, and a list of another allocator falls outside.
	return list >= &record->GetList(0) && list <= &record->GetList(SizeClassTable::LIST_COUNT - 1);
}

// Live slots and large blocks of the allocator.
int CountLiveBlocks(CustomAllocatorObject* allocator)
{
	int blocks = 0;
	// The counter travels to the callback through the void pointer, as the lambda captures
	// nothing.
	RecordOf(allocator)->EnumerateBlocks([](void* count, void*, Int, Bool) { ++*static_cast<int*>(count); }, &blocks);
	return blocks;
}

class CustomAllocatorBinding : public initializationtest::InitializationFixture
{
protected:
	// The core framework registers with the kernel module, as at a real start,
	// so that the object model binds the core's client table.
	CustomAllocatorBinding() { coreFrameworkModule._initializer = nullptr; }

	// Members are constructed before the constructor's body runs, so the initializer above is
	// cleared with the hand-over already in place.
	initializationtest::KernelRingHandOver _handOver;
};

TEST_F(CustomAllocatorBinding, TheObjectModelBindsTheEightSlotsInOrder)
{
	InterfaceImplementation& record = GetCustomAllocatorImplementationRecord();
	// The start leaves no default object, whatever the word held.
	record._startValue = &record;
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	EXPECT_EQ(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.CustomAllocatorInterface#1")), &record);
	EXPECT_STREQ(record._implementationName, "CustomAllocatorImpl");
	EXPECT_STREQ(record._configurationKey, "tarvo.CustomAllocatorInterface");
	ASSERT_EQ(record._slotCount, 8);
	// The eight functions end where the record begins, so the array and the record have to stay
	// one behind the other in memory.
	EXPECT_EQ(record._functions + 8, reinterpret_cast<const MethodSlot*>(&record));
	for (Int k = 0; k < 8; ++k)
		EXPECT_EQ(record._methodHashes[k], customAllocatorInterfaceMethodHashes[k]) << k;
	EXPECT_EQ(record._methodHashes[5], HashMethod("tarvo.CustomAllocatorInterface#1", "AllocWithFlags",
										   "void*(CustomAllocatorObject*, Int, Int32, const SourceLocation*)"));
	EXPECT_EQ(customAllocatorInterfaceTable.Destroy, &CustomAllocatorImpl::Destroy);
	EXPECT_EQ(customAllocatorInterfaceTable.Create, &CustomAllocatorImpl::Create);
	EXPECT_EQ(customAllocatorInterfaceTable.Alloc, &CustomAllocatorImpl::Alloc);
	EXPECT_EQ(customAllocatorInterfaceTable.AllocClear, &CustomAllocatorImpl::AllocClear);
	EXPECT_EQ(customAllocatorInterfaceTable.Realloc, &CustomAllocatorImpl::Realloc);
	EXPECT_EQ(customAllocatorInterfaceTable.AllocWithFlags, &CustomAllocatorImpl::AllocWithFlags);
	EXPECT_EQ(customAllocatorInterfaceTable.Free, &CustomAllocatorImpl::Free);
	EXPECT_EQ(customAllocatorInterfaceTable.GetBlockSize, &CustomAllocatorImpl::GetBlockSize);
	EXPECT_EQ(record._startValue, nullptr);
	EXPECT_EQ(customAllocatorInterfaceBinding._defaultObject, nullptr);
	CaptureLines([] { FreeObjectModel(); });
}

TEST_F(CustomAllocatorBinding, ReferencesCountTheAllocatorAndRefuseComparisons)
{
	CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	const auto* type = static_cast<const DataType*>(customAllocatorInterfaceBinding._referenceDataType);
	ASSERT_NE(type, nullptr);
	EXPECT_EQ(type->GetId(), Id("tarvo.CustomAllocatorInterface#1"));
	const DataTypeOperations& ops = type->_operations;

	// Installed after the object model's start, so the live count of 1 below is the allocator's
	// record alone.
	testkit::TestSystemMethodTable table;
	CustomAllocatorObject* allocator = customAllocatorInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	ASSERT_NE(allocator, nullptr);
	const void* value = allocator;
	const std::function<void()> refused[] = {
		[&] { EXPECT_FALSE(ops.IsEqual(type, &value, &value, 0)); },
		[&] { EXPECT_EQ(ops.Compare(type, &value, &value), -2); },
		[&] { EXPECT_EQ(ops.GetHashCode(type, &value), 0u); },
	};
	// Each operation is captured by itself, so each has to print its own Stop line besides
	// returning false, -2 or 0.
	for (const std::function<void()>& operation : refused)
	{
		const std::string output = CaptureText(operation);
		EXPECT_TRUE(IsCriticalLine(output, "Stop", "refusedcomparisons.cpp")) << output;
	}

	// Create's result counts as no reference: two adds and two removes, 0 to 2 and back to 0, are
	// what destroys the allocator.
	ops.AddReference(type, &value);
	ops.AddReference(type, &value);
	ops.RemoveReference(type, &value);
	EXPECT_EQ(table.GetLiveBlockCount(), 1) << "one reference is left";
	EXPECT_NE(customAllocatorInterfaceTable.Alloc(allocator, 100, TARVO_SOURCE_LOCATION), nullptr);
	ops.RemoveReference(type, &value);
	EXPECT_EQ(table.GetLiveBlockCount(), 0) << "the last reference destroyed it";
	EXPECT_TRUE(CustomAllocatorListIsEmpty());
	// The reference exists but holds null; both operations have to let it pass.
	const void* none = nullptr;
	ops.AddReference(type, &none);
	ops.RemoveReference(type, &none);
	CaptureLines([] { FreeObjectModel(); });
}

TEST(CustomAllocatorRecord, CreateTakesTheRecordFromTheFrontEndWithTheCallersLocation)
{
	testkit::TestSystemMethodTable table;
	static constexpr SourceLocation caller{"module/owner.cpp", 17, "[T = net.example.Pool]"};
	CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(&caller);
	ASSERT_NE(allocator, nullptr);
	EXPECT_EQ(table.GetLastLocation(), &caller);
	EXPECT_EQ(table.GetLiveBlockCount(), 1);
	EXPECT_EQ(RecordOf(allocator)->GetOwnerThread(), 0u) << "unbound: any thread may use it";
	CustomAllocatorImpl::Destroy(allocator);
	EXPECT_EQ(table.GetLiveBlockCount(), 0);
	CustomAllocatorImpl::Destroy(nullptr);
	// Destroying null reached no Free: the count is still the 1 of the first Destroy.
	EXPECT_EQ(table.GetFreeCount(), 1);

	// With the record refused, Create must return null and leave nothing in the list.
	table.FailNextAllocations(1);
	EXPECT_EQ(CustomAllocatorImpl::Create(&caller), nullptr);
	EXPECT_EQ(table.GetLiveBlockCount(), 0);
	EXPECT_TRUE(CustomAllocatorListIsEmpty());
}

// Model "release" with the host's front end, the object-free slot included.
class CustomAllocatorTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { StartMemoryWithoutTick(); }

	// The body runs after the members are constructed, so the object-free slot is set on top of
	// what installer put in place.
	CustomAllocatorTest() { systemMethodTable.FreeObject = &System::FreeObject; }

	// Once made and destroyed, the record's own slot container exists, so
	// Used() measures only what an allocator takes.
	static void WarmUp() { CustomAllocatorImpl::Destroy(CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION)); }

	testkit::MemoryHookInstaller installer;
	HookScope scope;
};

TEST_F(CustomAllocatorTest, BlocksLieInContainersOfTheirOwn)
{
	CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	void* own = CustomAllocatorImpl::Alloc(allocator, 100, TARVO_SOURCE_LOCATION);
	void* threads = systemMethodTable.Alloc(100, TARVO_SOURCE_LOCATION);
	EXPECT_TRUE(InCustomContainer(allocator, own));
	EXPECT_FALSE(InCustomContainer(allocator, threads));
	// The answer is the slot's room, not the requested 100: a 128-byte slot less 16 bytes of
	// header.
	EXPECT_EQ(CustomAllocatorImpl::GetBlockSize(nullptr, own), 112);
	EXPECT_EQ(RecordOf(allocator)->GetRegistryOwner(), nullptr) << "made on the memory set-up's main thread";
	systemMethodTable.Free(threads);
	CustomAllocatorImpl::Destroy(allocator);

	// Made on another thread it joins the global allocator's cache releases.
	SlotAllocator& global = GetGlobalSlotAllocator();
	// Creation has to happen off the main thread to get a registry owner. The join completes the
	// lambda's write to allocator before it is used here.
	std::thread([&] {
		allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
		EXPECT_EQ(RecordOf(allocator)->GetRegistryOwner(), &global);
		EXPECT_EQ(global.GetRegistryHead(), RecordOf(allocator));
	}).join();
	void* block = CustomAllocatorImpl::Alloc(allocator, 100, TARVO_SOURCE_LOCATION);
	EXPECT_TRUE(InCustomContainer(allocator, block));
	EXPECT_TRUE(ReleaseGlobalCaches());
	CustomAllocatorImpl::Destroy(allocator);
	// Only addresses are compared, as the record is gone; a registry still pointing at it would
	// lead the next cache release into freed memory.
	EXPECT_NE(global.GetRegistryHead(), RecordOf(allocator));
}

// One row per way to ask for a block. The function pointer brings the calls, with and without
// flags, to one signature, and cleared tells whether the old bytes must be gone.
struct ClearCase
{
	const char* name;
	void* (*alloc)(CustomAllocatorObject* allocator, Int size);
	bool cleared;
};

class CustomAllocatorClearing : public CustomAllocatorTest, public ::testing::WithParamInterface<ClearCase>
{
protected:
	static constexpr Int SIZE = 100000;
	// Static because the hook that hands it out captures nothing.
	static inline void* dirtyBlock = nullptr;
};

// A large block comes from the cache dirty; only a clearing request wipes it.
TEST_P(CustomAllocatorClearing, OnlyClearingRequestsWipeTheBlock)
{
	void* dirty = GetStaticSystemAllocator().Alloc(SIZE, false, nullptr);
	ASSERT_NE(dirty, nullptr);
	memset(dirty, 0xA5, SIZE);
	dirtyBlock = dirty;
	// The exchange hands the block out once and null from then on, so a second request cannot
	// receive the same memory.
	memoryServiceHooks.TakeCachedBlock = [](Int) { return std::exchange(dirtyBlock, nullptr); };
	CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	auto* block = static_cast<unsigned char*>(GetParam().alloc(allocator, SIZE));
	ASSERT_EQ(block, dirty) << "the cached block was taken";
	const unsigned char expected = GetParam().cleared ? 0 : 0xA5;
	// Counted first and checked once, so a wrong fill gives one failure instead of up to 100000.
	Int differing = 0;
	for (Int i = 0; i < SIZE; ++i)
		differing += block[i] != expected ? 1 : 0;
	EXPECT_EQ(differing, 0);
	CustomAllocatorImpl::Destroy(allocator);
}

// 0x100 and 0x101 differ only in the lowest byte: the first must leave 0xA5 in place, the second
// must clear, so a bit set above that byte does not ask for clearing.
INSTANTIATE_TEST_SUITE_P(Requests, CustomAllocatorClearing,
	::testing::Values(
		ClearCase{"Alloc", [](CustomAllocatorObject* a, Int n) { return CustomAllocatorImpl::Alloc(a, n, TARVO_SOURCE_LOCATION); }, false},
		ClearCase{"AllocClear", [](CustomAllocatorObject* a, Int n) { return CustomAllocatorImpl::AllocClear(a, n, TARVO_SOURCE_LOCATION); },
			true},
		ClearCase{"FlagsLowByteZero",
			[](CustomAllocatorObject* a, Int n) { return CustomAllocatorImpl::AllocWithFlags(a, n, 0x100, TARVO_SOURCE_LOCATION); }, false},
		ClearCase{"FlagsLowByteOne",
			[](CustomAllocatorObject* a, Int n) { return CustomAllocatorImpl::AllocWithFlags(a, n, 0x101, TARVO_SOURCE_LOCATION); }, true}),
	[](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

TEST_F(CustomAllocatorTest, ReallocMovesIntoTheAllocatorsOwnContainers)
{
	CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	auto* block = static_cast<char*>(CustomAllocatorImpl::Alloc(allocator, 100, TARVO_SOURCE_LOCATION));
	strcpy(block, "kept across moves");
	// 60 fits into the 112 bytes of the slot; 5000 does not and forces a move.
	EXPECT_EQ(CustomAllocatorImpl::Realloc(allocator, block, 60, TARVO_SOURCE_LOCATION), block) << "it still fits";
	auto* grown = static_cast<char*>(CustomAllocatorImpl::Realloc(allocator, block, 5000, TARVO_SOURCE_LOCATION));
	ASSERT_NE(grown, block);
	EXPECT_TRUE(InCustomContainer(allocator, grown));
	EXPECT_STREQ(grown, "kept across moves");
	EXPECT_EQ(CountLiveBlocks(allocator), 1) << "the old slot went back";

	// A block of the thread's allocator moves into the custom allocator.
	auto* foreign = static_cast<char*>(systemMethodTable.Alloc(100, TARVO_SOURCE_LOCATION));
	strcpy(foreign, "from the thread");
	auto* adopted = static_cast<char*>(CustomAllocatorImpl::Realloc(allocator, foreign, 3000, TARVO_SOURCE_LOCATION));
	EXPECT_TRUE(InCustomContainer(allocator, adopted));
	EXPECT_STREQ(adopted, "from the thread");
	void* fresh = CustomAllocatorImpl::Realloc(allocator, nullptr, 10, TARVO_SOURCE_LOCATION);
	EXPECT_TRUE(InCustomContainer(allocator, fresh));
	// The three are grown, adopted and fresh.
	EXPECT_EQ(CountLiveBlocks(allocator), 3);
	CustomAllocatorImpl::Destroy(allocator);
}

TEST_F(CustomAllocatorTest, AForeignPointerHasNoBlockSize)
{
	// Pointing 64 bytes in leaves zeroed bytes of the buffer in front of the pointer, so a look at
	// the header stays inside the array and finds no container.
	alignas(64) char buffer[128] = {};
	Int size = -1;
	const std::string output = Capture([&] { size = CustomAllocatorImpl::GetBlockSize(nullptr, buffer + 64); });
	EXPECT_TRUE(IsCriticalLine(output, "Stop: Invalid pointer.", "slotallocator.cpp")) << output;
	EXPECT_EQ(size, 0);
}

// A way to give a block back. Each takes the block alone, so the allocator has to be found from
// the block itself.
struct FreeRoad
{
	const char* name;
	void (*free)(void* block);
};

class CustomAllocatorFreeing : public CustomAllocatorTest, public ::testing::WithParamInterface<FreeRoad>
{
};

TEST_P(CustomAllocatorFreeing, BlocksGoBackToTheirContainers)
{
	CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	std::vector<void*> blocks;
	for (Int size : {16, 100, 2000, 65200, 70000})
		blocks.push_back(CustomAllocatorImpl::Alloc(allocator, size, TARVO_SOURCE_LOCATION));
	ASSERT_EQ(CountLiveBlocks(allocator), 5);
	// Slots of 32, 128, 3008 and 65216 bytes, and the large block itself.
	const Int given = 32 + 128 + 3008 + 65216 + GetStaticSystemAllocator().GetBlockSize(blocks.back());
	// The four slots make 68384 bytes. Slots are counted whole, so used must fall by these sizes
	// and not by the requested 16, 100, 2000 and 65200.
	const MemoryStatistics before = RecordOf(allocator)->GetStatistics(0);
	for (void* block : blocks)
		GetParam().free(block);
	EXPECT_EQ(CountLiveBlocks(allocator), 0);
	EXPECT_EQ(RecordOf(allocator)->GetStatistics(0).used, before.used - given);
	CustomAllocatorImpl::Destroy(allocator);
}

INSTANTIATE_TEST_SUITE_P(Roads, CustomAllocatorFreeing,
	::testing::Values(FreeRoad{"ItsOwnFree", [](void* block) { CustomAllocatorImpl::Free(nullptr, block); }},
		FreeRoad{"TheFrontEndsFreeSlot", [](void* block) { systemMethodTable.Free(block); }},
		FreeRoad{"AnotherThread", [](void* block) { std::thread([block] { CustomAllocatorImpl::Free(nullptr, block); }).join(); }}),
	[](const ::testing::TestParamInfo<FreeRoad>& info) { return std::string(info.param.name); });

TEST_F(CustomAllocatorTest, DestroyFreesTheRemainingBlocksAtOnce)
{
	WarmUp();
	const UInt start = Used();
	CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	// None of these is freed one by one. The sizes span slots and large blocks, so Destroy has to
	// give back both kinds for Used to return to start.
	for (Int size : {Int(16), Int(100), Int(1713), Int(8000), Int(65200), Int(100000), Int(1) << 20})
		ASSERT_NE(CustomAllocatorImpl::Alloc(allocator, size, TARVO_SOURCE_LOCATION), nullptr) << size;
	EXPECT_GT(Used(), start + (UInt(1) << 20));
	CustomAllocatorImpl::Destroy(allocator);
	EXPECT_EQ(Used(), start);
	EXPECT_TRUE(CustomAllocatorListIsEmpty());
}

// Holds the list's lock from a thread of its own until released, so that
// requests queue behind it.
class ListLockHolder
{
public:
	// The thread submits a request whose callback is Hold and whose value is this object's
	// address. The constructor waits for Hold to run, so that whatever is submitted next queues
	// behind it.
	ListLockHolder()
		: _thread([this] { SubmitQueuedRequest(customAllocatorList.lock, nullptr, &Hold, {reinterpret_cast<UInt>(this)}, 32); })
	{
		EXPECT_TRUE(testkit::WaitUntil([&] { return _holding.load(); }));
	}
	~ListLockHolder() { Release(); }

	// Can be called again, as the destructor does after an explicit release: a joined thread is no
	// longer joinable.
	void Release()
	{
		_release.store(true);
		if (_thread.joinable())
			_thread.join();
	}

private:
	// Runs while the lock is held and keeps it by not returning. Being static, it gets its object
	// back from the request's first value.
	static void Hold(void* request)
	{
		auto* self = reinterpret_cast<ListLockHolder*>(static_cast<QueuedRequest*>(request)->values[0]);
		self->_holding.store(true);
		EXPECT_TRUE(testkit::WaitUntil([&] { return self->_release.load(); }));
	}

	// Both flags are declared before _thread because members are constructed in this order and the
	// thread uses them at once.
	std::atomic<bool> _holding{false};
	std::atomic<bool> _release{false};
	std::thread _thread;
};

// Global, since the hook that hands it out captures nothing. The queued append sits in it, so it
// has to outlive that request.
QueuedRequest ownRequestSlot{};

TEST_F(CustomAllocatorTest, DestroyRightAfterCreateWaitsForTheQueuedAppend)
{
	WarmUp();
	const UInt start = Used();
	// There is a single slot; while it is taken the hook returns null.
	memoryServiceHooks.TakeRequestSlot = [] { return ownRequestSlot.IsFree() ? &ownRequestSlot : nullptr; };
	ListLockHolder holder;
	CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	ASSERT_NE(allocator, nullptr) << "the create did not wait for the list";
	EXPECT_FALSE(ownRequestSlot.IsFree()) << "the append is queued in the thread's slot";
	EXPECT_EQ(RecordOf(allocator)->listNode, nullptr);
	EXPECT_NE(CustomAllocatorImpl::Alloc(allocator, 300, TARVO_SOURCE_LOCATION), nullptr);
	EXPECT_NE(CustomAllocatorImpl::Alloc(allocator, 90000, TARVO_SOURCE_LOCATION), nullptr);

	// Destroy must wait for the lock the holder still has, so it gets its own thread; called here
	// it would keep the test from reaching the release.
	std::thread destroyer([allocator] { CustomAllocatorImpl::Destroy(allocator); });
	// The tail leaves the append's slot once another request has queued behind it. Releasing
	// earlier could let the append finish first and miss the case.
	ASSERT_TRUE(testkit::WaitUntil([&] { return customAllocatorList.lock.tail.load() != reinterpret_cast<UInt>(&ownRequestSlot); }));
	holder.Release();
	destroyer.join();
	EXPECT_TRUE(ownRequestSlot.IsFree());
	EXPECT_TRUE(CustomAllocatorListIsEmpty()) << "the append ran first, the removal took it out";
	EXPECT_EQ(Used(), start);
	EXPECT_TRUE(customAllocatorList.lock.IsIdle());
}

TEST_F(CustomAllocatorTest, WithoutAListNodeTheAllocatorStillServes)
{
	WarmUp();
	const UInt start = Used();
	FaultHeap heap;
	// After the warm-up the record comes from an existing slot container, so the one failing heap
	// call is the list node's.
	FaultHeap::FailNext(1);
	CustomAllocatorObject* allocator = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	ASSERT_NE(allocator, nullptr);
	EXPECT_EQ(FaultHeap::GetCalls(), 1) << "only the node was asked for";
	EXPECT_EQ(RecordOf(allocator)->listNode, nullptr);
	EXPECT_TRUE(CustomAllocatorListIsEmpty());
	EXPECT_NE(CustomAllocatorImpl::Alloc(allocator, 500, TARVO_SOURCE_LOCATION), nullptr);
	CustomAllocatorImpl::Destroy(allocator);
	EXPECT_EQ(Used(), start);
}

TEST_F(CustomAllocatorTest, TheMemoryStatisticsIncludeEveryLiveAllocator)
{
	CustomAllocatorObject* first = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	CustomAllocatorObject* second = CustomAllocatorImpl::Create(TARVO_SOURCE_LOCATION);
	ASSERT_NE(CustomAllocatorImpl::Alloc(first, 100, TARVO_SOURCE_LOCATION), nullptr);
	ASSERT_NE(CustomAllocatorImpl::Alloc(first, 5000, TARVO_SOURCE_LOCATION), nullptr);
	ASSERT_NE(CustomAllocatorImpl::Alloc(second, 70000, TARVO_SOURCE_LOCATION), nullptr);

	MemoryStatistics expected = RecordOf(first)->GetStatistics(0);
	AddStatistics(expected, RecordOf(second)->GetStatistics(0));
	const MemoryStatistics totals = CustomAllocatorTotals(0);
	EXPECT_EQ(totals.used, expected.used);
	EXPECT_EQ(totals.reserved, expected.reserved);
	EXPECT_GT(totals.used, 70000);
	// GetMemoryUsage reports the global allocator plus the custom ones: used as its result,
	// reserved through the pointer.
	const MemoryStatistics own = GetGlobalSlotAllocator().GetStatistics(0);
	UInt reserved = 0;
	EXPECT_EQ(GetMemoryUsage(0, &reserved), UInt(own.used + totals.used));
	EXPECT_EQ(reserved, UInt(own.reserved + totals.reserved));

	const std::string printed = Capture([] { systemMethodTable.QueryMemory(1, nullptr, nullptr); });
	std::vector<std::string> lines;
	// Splits at each newline; text after the last one would be dropped.
	for (size_t start = 0, end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1)
		lines.push_back(printed.substr(start, end - start));
	const auto heading = std::find(lines.begin(), lines.end(), "===========Custom Allocators======");
	ASSERT_NE(heading, lines.end()) << printed;
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "===========Custom Allocators======"), 1);
	// Counting starts at the heading, so lines printed before it stay out of the 2.
	EXPECT_EQ(std::count(heading, lines.end(), "==============="), 2) << "one statistics block per allocator";
	EXPECT_EQ(std::count_if(heading, lines.end(), [](const std::string& line) { return line.rfind("Total: ", 0) == 0; }), 2);
	CustomAllocatorImpl::Destroy(first);
	CustomAllocatorImpl::Destroy(second);
	EXPECT_EQ(CustomAllocatorTotals(0).used, 0);
	EXPECT_EQ(Capture([] { CustomAllocatorTotals(0); }), "") << "kind 0 prints nothing";
}

} // namespace
} // namespace tarvo::test
