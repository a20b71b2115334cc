// Seams of the large-block cache tests: a fresh cache for one test, a thread
// that holds the cache's lock until it is let go, and thread records whose
// request slots the cache's requests take.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "memory/largeblockcache.h"
#include "memory/memoryhooks.h"
#include "memory/memorytestsupport.h"
#include "memory/systemallocator.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"
#include "thread/epoch.h"
#include "thread/threadmemoryservices.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo::test
{

inline void* NewSystemBlock(Int size)
{
	return GetStaticSystemAllocator().Alloc(size, false, nullptr);
}

inline void* RegionOf(void* block)
{
	return SystemBlockHeader::Of(block)->GetRegion();
}

// The cache on and empty; afterwards it is emptied, and the switch, the
// epoch, the service hooks and the C heap are as before.
class FreshCache
{
public:
	FreshCache() : _wasOn(g_memoryLargeBlockCache), _epoch(GetEpoch())
	{
		SwitchLargeBlockCache(true);
		TrimLargeBlockCache(true);
	}
	~FreshCache()
	{
		TrimLargeBlockCache(true);
		SwitchLargeBlockCache(_wasOn);
		SetLargeBlockCacheBudget(LARGE_BLOCK_CACHE_BUDGET);
		epochCounter.store(_epoch);
	}
	FreshCache(const FreshCache&) = delete;
	FreshCache& operator=(const FreshCache&) = delete;

private:
	HookScope _hooks;
	Bool _wasOn;
	Int _epoch;
};

// The request during which the holder below waits.
enum class HeldIn
{
	// A trim of all that frees a block it cached: needs the cache on and empty.
	TRIM_OF_ALL,
	// A free into a cache that already holds 256, which stay.
	FREE_INTO_FULL_CACHE,
	// A drop-old trim that frees a block it cached three ticks ago, the one
	// old block: the others stay. Needs the epoch at 3 or more.
	DROP_OF_OLD,
};

// A thread of its own holds the cache's lock: its request frees a block
// through a C heap that waits in that free until Release. Requests queued
// meanwhile are the holder's to run.
class CacheLockHolder
{
public:
	explicit CacheLockHolder(HeldIn request = HeldIn::TRIM_OF_ALL)
	{
		void* block = NewSystemBlock(70000);
		heldRegion.store(RegionOf(block));
		inside.store(false);
		letGo.store(false);
		previousFree = systemHeap.Free;
		systemHeap.Free = &WaitingFree;
		switch (request)
		{
		case HeldIn::TRIM_OF_ALL:
			CacheLargeBlock(block);
			_thread = std::thread([] { TrimLargeBlockCache(true); });
			break;
		case HeldIn::FREE_INTO_FULL_CACHE:
			_thread = std::thread([block] { CacheLargeBlock(block); });
			break;
		case HeldIn::DROP_OF_OLD:
		{
			const Int now = GetEpoch();
			epochCounter.store(now - 3);
			CacheLargeBlock(block);
			epochCounter.store(now);
			_thread = std::thread([] { TrimLargeBlockCache(false); });
			break;
		}
		}
		EXPECT_TRUE(testkit::WaitUntil([&] { return inside.load(); }));
	}
	~CacheLockHolder() { Release(); }
	CacheLockHolder(const CacheLockHolder&) = delete;
	CacheLockHolder& operator=(const CacheLockHolder&) = delete;

	// Lets the holder run what was queued and waits until it has let go.
	void Release()
	{
		letGo.store(true);
		if (_thread.joinable())
			_thread.join();
		systemHeap.Free = previousFree;
	}

private:
	static void WaitingFree(void* region)
	{
		if (region == heldRegion.load())
		{
			inside.store(true);
			EXPECT_TRUE(testkit::WaitUntil([&] { return letGo.load(); }));
		}
		previousFree(region);
	}

	static inline std::atomic<void*> heldRegion{nullptr};
	static inline std::atomic<bool> inside{false};
	static inline std::atomic<bool> letGo{false};
	static inline void (*previousFree)(void* region) = nullptr;
	std::thread _thread;
};

// The thread system's request slots: the cache takes a free slot of the
// calling thread's record (none for the placeholder record or a thread
// without one). Records come from a test system table.
class ThreadRecords
{
public:
	ThreadRecords()
	{
		InstallThreadMemoryServices();
		EXPECT_TRUE(CreateCurrentThreadKey());
	}
	~ThreadRecords()
	{
		SetCurrentCoreThread(nullptr);
		SetPlaceholderThread(nullptr);
		DeleteCurrentThreadKey();
	}
	ThreadRecords(const ThreadRecords&) = delete;
	ThreadRecords& operator=(const ThreadRecords&) = delete;

	static CoreThread* NewRecord() { return NewCoreThread(nullptr, nullptr, 0, THREADPRIORITY_DEFAULT); }

	// A record shared by many threads: its slots are unusable.
	static CoreThread* NewSharedRecord()
	{
		CoreThread* record = NewRecord();
		record->alien = 1;
		for (RequestSlot& slot : record->requests)
			slot.next.store(UNUSABLE_REQUEST_SLOT);
		return record;
	}

private:
	testkit::TestSystemMethodTable _table;
};

} // namespace tarvo::test
