#include "memory/slotallocator.h"

#include <cstring>
#include <new>

#include "memory/memoryglobals.h"
#include "memory/memoryhooks.h"
#include "memory/systemallocator.h"
#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

constexpr Int BOOK_KEEPER_SLOT_SIZE = 32;
constexpr Int BOOK_KEEPER_SLOTS = 32;
constexpr Float64 ENUMERATION_WAIT = 0.01;

// The slot's container, or null for a large block; `valid` is false for a
// pointer that is neither.
SlotContainer* ClassifyForResize(const void* block, Bool& valid)
{
	const SlotHeader* header = SlotHeader::Of(block);
	const UInt word = ResolveContainerWord(header->Word(0));
	valid = true;
	if (IsContainer(word))
		return reinterpret_cast<SlotContainer*>(word);
	valid = IsLargeBlock(block);
	return nullptr;
}

} // namespace

SlotAllocator::SlotAllocator(Bool bind, Bool shared, SlotAllocator* registry) : _registry(registry)
{
	Init(bind, shared);
}

void SlotAllocator::Init(Bool bind, Bool shared)
{
	const UInt owner = bind ? CurrentThreadId() : 0;
	_ownerThread.store(owner, std::memory_order_relaxed);
	if (_registry && _registry != this && shared && CurrentThreadId() != GetMemoryMainThread())
		Register(_registry);
	_bookKeepers.Configure(owner, BOOK_KEEPER_SLOT_SIZE, BOOK_KEEPER_SLOTS);
	for (Int i = 0; i < SizeClassTable::LIST_COUNT; ++i)
		_lists[i].Configure(owner, sizeClasses.classes[i].slotSize, sizeClasses.classes[i].slotCount);
	_largestSlotBlock = sizeClasses.largestSlotBlock;
}

void SlotAllocator::Register(SlotAllocator* registry)
{
	ScopedLock<Spinlock> guard(registry->_registryLock);
	_registryNext = registry->_registryHead;
	registry->_registryHead = this;
	_registryOwner = registry;
}

void SlotAllocator::Unregister()
{
	SlotAllocator* registry = _registryOwner;
	if (!registry)
		return;
	ScopedLock<Spinlock> guard(registry->_registryLock);
	for (SlotAllocator** link = &registry->_registryHead; *link; link = &(*link)->_registryNext)
		if (*link == this)
		{
			*link = _registryNext;
			break;
		}
	_registryOwner = nullptr;
	_registryNext = nullptr;
}

SlotAllocator::~SlotAllocator()
{
	if (GetGlobalAllocator() == this)
		FinishMemoryGlobals(nullptr);
	// Blocks freed after this point are no longer ours to take back.
	FallbackSystemAllocator& fallback = GetFallbackSystemAllocator();
	if (fallback.GetPreviousGlobalAllocator() == this)
		fallback.SetPreviousGlobalAllocator(nullptr);
	Unregister();
	// The registered allocators' contents go with the registry, before its
	// own containers: a registered allocator's record may lie in one of them.
	// Each one unregisters itself on the way.
	while (SlotAllocator* registered = _registryHead)
	{
		registered->~SlotAllocator();
		if (_registryHead == registered)
		{
			TARVO_ASSERT_MESSAGE(false, "Allocator not properly removed from list.");
			break;
		}
	}
	for (SlotContainerList& list : _lists)
		list.FreeAllContainers();
	_bookKeepers.FreeAllLargeBlocks();
}

void* SlotAllocator::Alloc(Int size, Bool clear, const SourceLocation* /*location*/)
{
	return TakeBlock(size, clear, false);
}

void* SlotAllocator::AllocCleared(Int size)
{
	return ListOf(size).TakeSlot(true, size);
}

void* SlotAllocator::AllocLarge(Int size, Bool clear)
{
	return size < 0 ? nullptr : _bookKeepers.AllocLargeBlock(size, clear);
}

void* SlotAllocator::Realloc(void* block, Int size, const SourceLocation* location)
{
	if (size < 0)
		return nullptr;
	if (!block)
		return Alloc(size, false, location);
	return ResizeBlock(block, size, *this, location);
}

void* SlotAllocator::ResizeBlock(void* block, Int size, ThreadAllocator& into, const SourceLocation* location)
{
	Bool valid = false;
	SlotContainer* container = ClassifyForResize(block, valid);
	if (!valid)
	{
		TARVO_STOP("Stop: Invalid pointer.");
		return nullptr;
	}
	if (!container)
		return ReallocLargeBlock(SlotHeader::Of(block), size);
	// It stays when it still fits and would not waste more than half the slot.
	const Int old = container->GetUsableSize();
	if (old >= size && (old <= 256 || size >= old / 2))
		return block;
	void* moved = into.Alloc(size, false, location);
	if (!moved)
		return nullptr;
	memcpy(moved, block, size_t(old < size ? old : size));
	container->list.load(std::memory_order_acquire)->ReturnSlot(SlotHeader::Of(block), container);
	return moved;
}

void SlotAllocator::Free(void* block)
{
	if (block)
		ReleaseBlock(block);
}

void SlotAllocator::FreeOtherBlock(SlotHeader* header, UInt word0)
{
	// A free slot (word 1 names its container) ends a chain or a remote stack
	// with word 0 = 0 as well: it is a double free, not a large block.
	if (IsContainer(header->Word(1)))
	{
		TARVO_STOP("Double free of memory block");
		return;
	}
	void* block = header->GetBlock();
	if (word0 == 0 && SystemAllocator::IsSystemBlock(block))
	{
		UInt* link = &SystemBlockHeader::Of(block)->bookKeeperLink;
		// A book keeper that still names the freed block must not free it again.
		if (!FreeLargeBlock(link))
			_bookKeepers.DisownBookKeeper(link);
	}
}

Int SlotAllocator::GetBlockSize(const void* block)
{
	if (!block)
		return 0;
	const Int size = SlotAllocatorBlockSize(block);
	if (size >= 0)
		return size;
	TARVO_STOP("Stop: Invalid pointer.");
	return 0;
}

Bool SlotAllocator::CheckBlock(const void* /*block*/)
{
	return true;
}

Int SlotAllocator::CountDamagedBlocks()
{
	return 0;
}

Bool SlotAllocator::ReleaseCaches()
{
	if (g_inCrashhandler)
		return false;
	if (IsRetired())
		return true;
	if (!_lock.TryLock())
		return false;
	for (SlotContainerList& list : _lists)
		list.ReleaseEmptyContainers();
	_lock.Unlock();
	if (!_registry)
	{
		{
			ScopedLock<Spinlock> guard(_registryLock);
			// Not through the virtual table: a registered allocator may still
			// be under construction or destruction on its own thread.
			for (SlotAllocator* registered = _registryHead; registered; registered = registered->_registryNext)
				registered->SlotAllocator::ReleaseCaches();
		}
		memoryServiceHooks.TrimLargeBlockCache(false);
	}
	return true;
}

MemoryStatistics SlotAllocator::GetStatistics(Int32 kind)
{
	if (g_inCrashhandler)
		return {0, 0};
	ScopedLock<Spinlock> guard(_lock);
	if (kind != 0)
	{
		PrintMemoryStatistic("===============");
		PrintMemoryStatistic("Dump memory statistic: conservative memory handling limit is at %lld", (long long)GetConservativeLimit());
	}
	ListTotals totals;
	for (SlotContainerList& list : _lists)
		if (list.GetSlotSize() != 0)
			list.Statistics(kind == 2, totals, nullptr, nullptr);
	ListTotals large;
	_bookKeepers.LargeStatistics(large, nullptr, nullptr);
	const Int used = totals.used + large.used;
	const Int reserved = totals.reserved + large.reserved;
	if (kind != 0)
	{
		const Int all = totals.used + totals.free;
		const Float64 freeShare = all > 0 ? Float64(totals.free) / Float64(all) * 100.0 : 0.0;
		PrintMemoryStatistic("Total: %lld bytes allocated, %lld free, %f %% free %d containers", (long long)totals.used,
			(long long)totals.free, freeShare, int(totals.containers + large.containers));
	}
	return {used, reserved};
}

void SlotAllocator::SetOwnerThread(Bool bind)
{
	if (bind == (GetOwnerThread() != 0))
		return;
	ScopedLock<Spinlock> guard(_lock);
	for (SlotContainerList& list : _lists)
		list.SetListOwner(bind);
	_bookKeepers.SetListOwner(bind);
	_ownerThread.store(bind ? CurrentThreadId() : 0, std::memory_order_relaxed);
	// Threads cache their allocator as bound or not.
	ForgetCachedThreadAllocators();
}

void SlotAllocator::MoveBlocksTo(ThreadAllocator* other)
{
	auto* target = dynamic_cast<SlotAllocator*>(other);
	if (!target)
		return;
	_retired.store(true);
	for (Int i = 0; i < SizeClassTable::LIST_COUNT; ++i)
		_lists[i].MoveAllContainersTo(target->_lists[i]);
	_bookKeepers.MoveAllContainersTo(target->_bookKeepers);
}

Bool SlotAllocator::EnumerateBlocks(EnumerateBlockCallback callback, void* userData)
{
	while (!_lock.TryLock())
		memoryServiceHooks.CoreThreadSleep(ENUMERATION_WAIT);
	ListTotals totals;
	for (SlotContainerList& list : _lists)
		if (list.GetSlotSize() != 0)
			list.Statistics(false, totals, callback, userData);
	_bookKeepers.LargeStatistics(totals, callback, userData);
	_lock.Unlock();
	return true;
}

Int SlotAllocatorBlockSize(const void* block)
{
	Bool valid = false;
	if (SlotContainer* container = ClassifyForResize(block, valid))
		return container->GetUsableSize();
	return valid ? LargeBlockSize(SlotHeader::Of(block)) : -1;
}

constinit GlobalSlotAllocatorRecord globalSlotAllocatorRecord;

namespace
{

// After an exit without the kernel's end the memory is still started and other
// threads still use the blocks: the allocator goes with the process instead.
struct GlobalSlotAllocator
{
	GlobalSlotAllocator() { new (&globalSlotAllocatorRecord.allocator) SlotAllocator(true, false, nullptr); }
	~GlobalSlotAllocator()
	{
		if (!IsMemoryStarted())
			globalSlotAllocatorRecord.allocator.~SlotAllocator();
	}
};

} // namespace

SlotAllocator& GetGlobalSlotAllocator()
{
	static GlobalSlotAllocator global;
	return globalSlotAllocatorRecord.allocator;
}

} // namespace tarvo
