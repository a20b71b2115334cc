#include "memory/slotcontainerlist.h"

#include <cstring>

#include "memory/memoryglobals.h"
#include "memory/memoryhooks.h"
#include "memory/systemallocator.h"
#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

constexpr Float64 STATISTICS_WAIT = 0.01;

} // namespace

Bool IsAboveConservativeLimit()
{
	return Int(memoryCounter.used.load(std::memory_order_relaxed)) >= GetConservativeLimit();
}

void SlotContainerList::Configure(UInt owner, Int size, Int count)
{
	ownerThread.store(owner, std::memory_order_relaxed);
	slotSize = size;
	slotsPerContainer = count;
}

Bool SlotContainerList::TryExclusive()
{
	Int32 expected = 0;
	return users.compare_exchange_strong(expected, -EXCLUSIVE, std::memory_order_acquire);
}

void SlotContainerList::EndExclusive()
{
	users.fetch_add(EXCLUSIVE, std::memory_order_release);
}

// Walks sleep while takers are inside; the lock keeps moves and releases out.
void SlotContainerList::HoldChain()
{
	while (!TryExclusive())
		memoryServiceHooks.CoreThreadSleep(STATISTICS_WAIT);
	lock.Lock();
}

void SlotContainerList::ReleaseChain()
{
	lock.Unlock();
	EndExclusive();
}

void SlotContainerList::WaitExclusive()
{
	CpuYield yield;
	while (users.load(std::memory_order_acquire) < 0)
		yield.Step();
}

// Takers of an unbound list announce themselves and never enter while
// another thread holds the chain: no container goes while a taker is inside.
void SlotContainerList::EnterUser()
{
	CpuYield yield;
	while (users.fetch_add(1, std::memory_order_acquire) < 0)
	{
		users.fetch_sub(1, std::memory_order_relaxed);
		while (users.load(std::memory_order_relaxed) < 0)
			yield.Step();
	}
}

void SlotContainerList::AttachAtHead(SlotContainer* container)
{
	SlotContainer* oldHead = head.load(std::memory_order_relaxed);
	container->prev.store(nullptr, std::memory_order_relaxed);
	container->next.store(oldHead, std::memory_order_relaxed);
	if (oldHead)
		oldHead->prev.store(container, std::memory_order_relaxed);
	else
		tail.store(container, std::memory_order_relaxed);
	head.store(container, std::memory_order_release);
}

void SlotContainerList::Detach(SlotContainer* container)
{
	SlotContainer* before = container->prev.load(std::memory_order_relaxed);
	SlotContainer* after = container->next.load(std::memory_order_relaxed);
	if (before)
		before->next.store(after, std::memory_order_release);
	else
		head.store(after, std::memory_order_release);
	if (after)
		after->prev.store(before, std::memory_order_relaxed);
	else
		tail.store(before, std::memory_order_relaxed);
}

void SlotContainerList::LinkContainer(SlotContainer* container)
{
	container->list.store(this, std::memory_order_release);
	containerCount.fetch_add(1, std::memory_order_relaxed);
	AttachAtHead(container);
}

void SlotContainerList::UnlinkContainer(SlotContainer* container)
{
	ClearEmptyMark(container);
	containerCount.fetch_sub(1, std::memory_order_relaxed);
	Detach(container);
}

// Detaches first and appends last, so a walker that reads the chain meanwhile
// only ever moves forward and never loops.
void SlotContainerList::MoveToTail(SlotContainer* container)
{
	if (container->list.load(std::memory_order_relaxed) != this || tail.load(std::memory_order_relaxed) == container)
		return;
	Detach(container);
	SlotContainer* last = tail.load(std::memory_order_relaxed);
	container->next.store(nullptr, std::memory_order_relaxed);
	container->prev.store(last, std::memory_order_relaxed);
	if (last)
		last->next.store(container, std::memory_order_release);
	else
		head.store(container, std::memory_order_release);
	tail.store(container, std::memory_order_relaxed);
}

void SlotContainerList::MoveToHead(SlotContainer* container)
{
	if (container->list.load(std::memory_order_relaxed) != this || head.load(std::memory_order_relaxed) == container)
		return;
	Detach(container);
	AttachAtHead(container);
}

// The owner's long way: a full or missing current container.
void* SlotContainerList::TakeSlotBound(Bool clear, Int clearSize)
{
	SlotContainer* container = current.load(std::memory_order_relaxed);
	for (;;)
	{
		if (container && !container->IsExhausted())
			return TakeOwnSlot(container, container->freeList.load(std::memory_order_relaxed), clear, clearSize);
		users.fetch_add(1, std::memory_order_acquire);
		container = NextContainer(container);
		users.fetch_sub(1, std::memory_order_release);
		if (!container)
			return nullptr;
	}
}

// Takers of an unbound list claim the next uncarved slot by compare-and-swap.
// No walk runs meanwhile: walks hold the chain, which keeps takers out.
SlotHeader* SlotContainerList::CarveSharedSlot(SlotContainer* container)
{
	Int offset = container->carved.load(std::memory_order_relaxed);
	do
	{
		if (offset >= container->slotBytes)
			return nullptr;
	} while (!container->carved.compare_exchange_weak(offset, offset + container->slotSize, std::memory_order_acq_rel));
	SlotHeader* header = container->SlotHeaderAt(offset);
	UnpoisonRange(header, Int(sizeof(SlotHeader)));
	return header;
}

// Any thread. Two rules keep the pop free of ABA: TryContainer refills
// freeList only while activeTakers is 0, and unbound frees go to remoteFree
// only. So a head that a taker has read can leave freeList but never return
// to it while that taker is inside. Uncarved slots come once freeList is dry.
void* SlotContainerList::TakeSlotUnbound(Bool clear, Int clearSize)
{
	EnterUser();
	SlotContainer* container = current.load(std::memory_order_acquire);
	for (;;)
	{
		if (container)
		{
			container->activeTakers.fetch_add(1);
			SlotHeader* header = container->freeList.load();
			while (header && !container->freeList.compare_exchange_weak(header, header->NextFree()))
			{
			}
			if (!header)
				header = CarveSharedSlot(container);
			if (header)
			{
				void* block = HandOut(header, container);
				container->usedCount.fetch_add(1, std::memory_order_acq_rel);
				container->activeTakers.fetch_sub(1, std::memory_order_release);
				users.fetch_sub(1, std::memory_order_release);
				return Cleared(block, clear, clearSize);
			}
			container->activeTakers.fetch_sub(1, std::memory_order_release);
		}
		container = NextContainer(container);
		if (!container)
		{
			users.fetch_sub(1, std::memory_order_release);
			return nullptr;
		}
	}
}

SlotContainer* SlotContainerList::NextContainer(SlotContainer* exhausted)
{
	WaitExclusive();
	// Exhausted containers gather at the back of the chain.
	if (exhausted && !exhausted->remoteFree.load(std::memory_order_relaxed) && tail.load(std::memory_order_relaxed) != exhausted)
	{
		SlotContainer* expected = exhausted;
		if (current.compare_exchange_strong(expected, exhausted->prev.load(std::memory_order_relaxed)))
		{
			ScopedLock<Spinlock> guard(lock);
			MoveToTail(exhausted);
		}
	}
	if (!exhausted || scanHint.load(std::memory_order_relaxed))
	{
		// Cleared before the walk, with a full barrier: a free that sets it
		// meanwhile, into a container the walk has passed, is not lost.
		scanHint.exchange(false);
		for (SlotContainer* container = head.load(std::memory_order_acquire); container;
				 container = container->next.load(std::memory_order_acquire))
		{
			if (TryContainer(container))
			{
				// The containers after it were not looked at.
				scanHint.store(true, std::memory_order_relaxed);
				current.store(container, std::memory_order_release);
				return container;
			}
		}
	}
	SlotContainer* fresh = CreateContainer(slotsPerContainer, slotSize);
	if (fresh)
	{
		ScopedLock<Spinlock> guard(lock);
		LinkContainer(fresh);
	}
	current.store(fresh, std::memory_order_release);
	return fresh;
}

Bool SlotContainerList::TryContainer(SlotContainer* container)
{
	if (container->IsExhausted())
	{
		if (!container->remoteFree.load(std::memory_order_relaxed) || container->activeTakers.load() != 0 || !container->lock.TryLock())
			return false;
		if (!container->freeList.load())
		{
			SlotHeader* chain = container->remoteFree.exchange(nullptr, std::memory_order_acq_rel);
			if (!chain)
			{
				container->lock.Unlock();
				return false;
			}
			container->freeList.store(chain);
		}
		container->lock.Unlock();
	}
	ClearEmptyMark(container);
	return true;
}

void SlotContainerList::SetEmptyMark(SlotContainer* container)
{
	Int32 unmarked = 0;
	if (container->emptyMark.compare_exchange_strong(unmarked, -1))
		emptyCount.Add(1);
}

void SlotContainerList::ClearEmptyMark(SlotContainer* container)
{
	Int32 marked = -1;
	if (container->emptyMark.compare_exchange_strong(marked, 0))
		emptyCount.Add(-1);
}

void SlotContainerList::MarkContainerEmpty(SlotContainer* container)
{
	SlotContainer* expected = container;
	current.compare_exchange_strong(expected, nullptr);
	SetEmptyMark(container);
}

// The owner's next take would scan from the head and accept an emptied head
// again, so that one stays current and the scan is saved. Other threads only
// ever clear `current`, so the owner needs no compare-and-swap.
//
// A remote free marks before it is counted, and the owner sees its container
// empty only once every remote free is counted; until the owner takes a slot
// again no other thread marks it. So the owner marks with plain stores.
void SlotContainerList::MarkOwnContainerEmpty(SlotContainer* container)
{
	if (current.load(std::memory_order_relaxed) == container && head.load(std::memory_order_relaxed) != container)
		current.store(nullptr, std::memory_order_relaxed);
	if (container->emptyMark.load(std::memory_order_relaxed) == 0)
	{
		container->emptyMark.store(-1, std::memory_order_relaxed);
		emptyCount.AddOwned(1);
	}
}

Bool SlotContainerList::IsContainerEmpty(SlotContainer* container)
{
	for (;;)
	{
		const UInt32 live = container->GetLiveCount();
		const Int32 wanted = live == 0 ? -1 : 0;
		const Int32 previous = container->emptyMark.exchange(wanted);
		if (previous == -1 && wanted == 0)
			emptyCount.Add(-1);
		else if (previous != -1 && wanted == -1)
			emptyCount.Add(1);
		if (container->GetLiveCount() == live)
			return live == 0;
	}
}

void SlotContainerList::FreeContainer(SlotContainer* container)
{
	SlotContainer* expected = container;
	current.compare_exchange_strong(expected, nullptr);
	UnlinkContainer(container);
	FreeContainerMemory(container);
}

void SlotContainerList::PushRemote(SlotContainer* container, SlotHeader* first, SlotHeader* last)
{
	SlotHeader* top = container->remoteFree.load(std::memory_order_relaxed);
	do
		last->SetWord(0, reinterpret_cast<UInt>(top));
	while (!container->remoteFree.compare_exchange_weak(top, first, std::memory_order_release, std::memory_order_relaxed));
}

// A full container comes to the front again: it has a free slot now.
void SlotContainerList::BringToFront(SlotContainer* container)
{
	// Every free into a full container asks: most find it at the front already.
	if (head.load(std::memory_order_relaxed) == container || !TryExclusive())
		return;
	if (lock.TryLock())
	{
		MoveToHead(container);
		lock.Unlock();
	}
	EndExclusive();
}

void SlotContainerList::OwnContainerEmptied(SlotContainer* container)
{
	MarkOwnContainerEmpty(container);
	if (IsAboveConservativeLimit() && TryExclusive())
	{
		lock.Lock();
		FreeContainer(container);
		++releasedContainers;
		lock.Unlock();
		EndExclusive();
	}
}

void SlotContainerList::ReturnSlotLongWay(SlotHeader* header, SlotContainer* container)
{
	PoisonSlot(header, container->GetUsableSize());
	header->SetWord(1, reinterpret_cast<UInt>(container));
	if (container->IsExhausted())
		BringToFront(container);
	if (!IsOwner())
	{
		ReturnRemoteSlot(header, container);
		return;
	}
	// A full container has a free slot again, which a scan must find.
	SetScanHint();
	PushOwnSlot(header, container, container->freeList.load(std::memory_order_relaxed));
}

void SlotContainerList::ReturnRemoteSlot(SlotHeader* header, SlotContainer* container)
{
	if (container->GetLiveCount() == 1)
	{
		if (!IsBound() && container->IsExhausted() && IsAboveConservativeLimit() && ReleaseContainerIfEmpty(container))
			return;
		MarkContainerEmpty(container);
	}
	PushRemote(container, header, header);
	// The last touch of the container: once counted, its owner may free it.
	container->remoteFreedCount.fetch_add(1, std::memory_order_release);
	SetScanHint();
}

Bool SlotContainerList::ReleaseContainerIfEmpty(SlotContainer* container)
{
	if (users.load() != 0 || current.load() == container)
		return false;
	if (!TryExclusive())
		return false;
	Bool unlinked = false;
	lock.Lock();
	if (container->GetLiveCount() == 1 && current.load() != container)
	{
		UnlinkContainer(container);
		unlinked = true;
	}
	lock.Unlock();
	EndExclusive();
	if (unlinked)
		FreeContainerMemory(container);
	return unlinked;
}

Bool SlotContainerList::ReleaseEmptyContainers()
{
	const Int32 empty = emptyCount.load();
	if ((empty == 0 && !forceRelease.load()) || users.load() != 0)
		return false;
	// The owner of a bound list takes slots without announcing itself: only
	// it may free the containers it could be taking from.
	const Bool bound = IsBound();
	if (bound && !IsOwner())
		return false;
	SlotContainer* active = current.load();
	if (active && active->GetLiveCount() == 0)
		current.compare_exchange_strong(active, nullptr);
	if (!TryExclusive())
		return false;
	stableRounds = empty == lastEmptyCount ? stableRounds + 1 : 0;
	lastEmptyCount = empty;
	lock.Lock();
	Bool release = IsAboveConservativeLimit();
	if (forceRelease.load() || stableRounds >= STABLE_ROUNDS)
	{
		release = true;
		stableRounds = 0;
		lastEmptyCount = 0;
	}
	forceRelease.store(false);
	++releaseRounds;
	if (release)
	{
		SlotContainer* container = head.load(std::memory_order_relaxed);
		while (container)
		{
			SlotContainer* after = container->next.load(std::memory_order_relaxed);
			if (IsContainerEmpty(container))
			{
				if (container->activeTakers.load() != 0)
					TARVO_STOP("Stop");
				else if (!bound && current.load() == container)
				{
					// Takers of an unbound list may hold it; it stays.
				}
				else
				{
					FreeContainer(container);
					++releasedContainers;
				}
			}
			container = after;
		}
	}
	lock.Unlock();
	EndExclusive();
	return true;
}

void SlotContainerList::SetListOwner(Bool bind)
{
	CpuYield yield;
	current.store(nullptr);
	while (!TryExclusive())
	{
		current.store(nullptr);
		yield.Step();
	}
	lock.Lock();
	ownerThread.store(bind ? CurrentThreadId() : 0, std::memory_order_relaxed);
	lock.Unlock();
	EndExclusive();
}

void SlotContainerList::MoveContainerFrom(SlotContainerList& source, SlotContainer* container)
{
	source.current.store(nullptr);
	if (container->GetLiveCount() == 0)
	{
		source.UnlinkContainer(container);
		FreeContainerMemory(container);
		return;
	}
	ScopedLock<Spinlock> guard(lock);
	forceRelease.store(true);
	// The free slots go onto the remote stack with their count, so the live
	// count stays and the new owner takes them back through TryContainer.
	SlotHeader* chain = container->freeList.exchange(nullptr);
	if (chain)
	{
		UInt32 count = 1;
		SlotHeader* last = chain;
		while (SlotHeader* following = last->NextFree())
		{
			last = following;
			++count;
		}
		PushRemote(container, chain, last);
		container->usedCount.fetch_add(count);
		container->remoteFreedCount.fetch_add(count);
	}
	if (container->emptyMark.exchange(2) == -1)
		source.emptyCount.Add(-1);
	source.UnlinkContainer(container);
	LinkContainer(container);
	// It may have free slots, and no scan has seen it here.
	SetScanHint();
}

void SlotContainerList::MoveAllContainersTo(SlotContainerList& target)
{
	ScopedLock<Spinlock> guard(lock);
	while (SlotContainer* container = head.load(std::memory_order_relaxed))
		target.MoveContainerFrom(*this, container);
}

Int SlotContainerList::Statistics(Bool print, ListTotals& totals, EnumerateBlockCallback callback, void* userData)
{
	HoldChain();
	current.store(nullptr);
	Int live = 0;
	Int slots = 0;
	Int containers = 0;
	Int notFull = 0;
	Int reserved = 0;
	for (SlotContainer* container = head.load(std::memory_order_relaxed); container; container = container->next.load(std::memory_order_relaxed))
	{
		const Int containerLive = Int(container->GetLiveCount());
		live += containerLive;
		slots += container->GetSlotCount();
		reserved += container->slotBytes + SlotContainer::HEADER_SIZE;
		++containers;
		if (callback)
		{
			EnumerateContainerSlots(container, callback, userData);
			if (containerLive < container->GetSlotCount())
				++notFull;
		}
	}
	ReleaseChain();
	const Int usedBytes = live * slotSize;
	const Int freeBytes = (slots - live) * slotSize;
	totals.used += usedBytes;
	totals.free += freeBytes;
	totals.reserved += reserved;
	totals.containers += containers;
	if (print && containers > 0)
		PrintMemoryStatistic("slot size %lld: %lld used, %lld free (%d us, %d fs, %d containers, %d)", (long long)slotSize,
			(long long)usedBytes, (long long)freeBytes, int(live), int(slots - live), int(containers), int(notFull));
	return containers;
}

void SlotContainerList::FreeAllContainers()
{
	ScopedLock<Spinlock> guard(lock);
	current.store(nullptr);
	while (SlotContainer* container = head.load(std::memory_order_relaxed))
	{
		UnlinkContainer(container);
		FreeContainerMemory(container);
	}
}

void* SlotContainerList::AllocLargeBlock(Int size, Bool clear)
{
	void* block = memoryServiceHooks.TakeCachedBlock(size);
	if (block)
	{
		if (clear)
			memset(block, 0, size_t(size));
	}
	else
	{
		block = GetStaticSystemAllocator().Alloc(size, clear, nullptr);
		if (!block)
			return nullptr;
	}
	if (void* bookKeeper = TakeSlot(false, 0))
		TieBookKeeper(static_cast<UInt*>(bookKeeper), &SystemBlockHeader::Of(block)->bookKeeperLink, Int(SystemBlockHeader::Of(block)->requestedSize));
	return block;
}

namespace
{

// A book keeper that another thread returns while a walk reads it is poisoned
// under AddressSanitizer, though its container stays: the walk's reads are
// exempt. A stale word only names a block that is just going, by its size.
__attribute__((no_sanitize("address"))) UInt ReadBookKeeperWord(const UInt* word, int order)
{
	return __atomic_load_n(word, order);
}

// Calls visit(block, size) for the large block of every handed-out book keeper.
template <typename VISIT>
void ForEachKeptBlock(SlotContainer* container, VISIT visit)
{
	container->ForEachCarvedSlot([&](SlotHeader* header) {
		if (header->Word(0) != reinterpret_cast<UInt>(container))
			return;
		const auto* bookKeeper = static_cast<const UInt*>(header->GetBlock());
		const UInt link = ReadBookKeeperWord(&bookKeeper[0], __ATOMIC_ACQUIRE);
		if (link)
			visit(reinterpret_cast<void*>(link + 24), Int(ReadBookKeeperWord(&bookKeeper[1], __ATOMIC_RELAXED)));
	});
}

} // namespace

void SlotContainerList::LargeStatistics(ListTotals& totals, EnumerateBlockCallback callback, void* userData)
{
	// Takers of an unbound list carve a book keeper before they write its header.
	HoldChain();
	for (SlotContainer* container = head.load(std::memory_order_relaxed); container; container = container->next.load(std::memory_order_relaxed))
	{
		ForEachKeptBlock(container, [&](void* block, Int size) {
			totals.used += size;
			totals.reserved += size;
			if (callback)
				callback(userData, block, size, false);
		});
		totals.used += container->slotBytes + SlotContainer::HEADER_SIZE;
		totals.reserved += container->slotBytes + SlotContainer::HEADER_SIZE;
		++totals.containers;
	}
	ReleaseChain();
}

void SlotContainerList::DisownBookKeeper(const UInt* link)
{
	HoldChain();
	for (SlotContainer* container = head.load(std::memory_order_relaxed); container; container = container->next.load(std::memory_order_relaxed))
	{
		container->ForEachCarvedSlot([&](SlotHeader* header) {
			std::atomic_ref<UInt> payload(*static_cast<UInt*>(header->GetBlock()));
			if (header->Word(0) == reinterpret_cast<UInt>(container) && payload.load(std::memory_order_relaxed) == reinterpret_cast<UInt>(link))
				payload.store(0, std::memory_order_relaxed);
		});
	}
	ReleaseChain();
}

void SlotContainerList::FreeAllLargeBlocks()
{
	{
		ScopedLock<Spinlock> guard(lock);
		for (SlotContainer* container = head.load(std::memory_order_relaxed); container; container = container->next.load(std::memory_order_relaxed))
			ForEachKeptBlock(container, [](void* block, Int) {
				// Untied first: the system allocator hands tied blocks to a slot allocator.
				SystemBlockHeader::Of(block)->bookKeeperLink = 0;
				GetStaticSystemAllocator().Free(block);
			});
	}
	FreeAllContainers();
}

} // namespace tarvo
