// The allocator interface that every memory model implements: the system,
// slot, debug and null allocators. The front end of the system table calls it.
#pragma once

#include <pthread.h>

#include <atomic>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

// {used: what the handed-out blocks occupy, reserved: what the allocator holds}
struct MemoryStatistics
{
	Int used;
	Int reserved;
};

inline void AddStatistics(MemoryStatistics& sum, const MemoryStatistics& part)
{
	sum.used += part.used;
	sum.reserved += part.reserved;
}

// Called for each block of an enumeration; damaged tells that its guard data
// or links are broken.
using EnumerateBlockCallback = void (*)(void* userData, void* block, Int usableSize, Bool damaged);

// The identity of the calling thread as allocators store it; read from the
// thread library once per thread, as every owner check of a free asks for it.
inline UInt CurrentThreadId()
{
	constinit static thread_local UInt id = 0;
	if (id == 0) [[unlikely]]
		id = UInt(pthread_self());
	return id;
}

class ThreadAllocator
{
public:
	constexpr ThreadAllocator() = default;
	virtual ~ThreadAllocator() = default;
	ThreadAllocator(const ThreadAllocator&) = delete;
	ThreadAllocator& operator=(const ThreadAllocator&) = delete;

	virtual void* Alloc(Int size, Bool clear, const SourceLocation* location) = 0;
	virtual void* Realloc(void* block, Int size, const SourceLocation* location) = 0;
	virtual void Free(void* block) = 0;
	virtual Int GetBlockSize(const void* block) = 0;
	virtual Bool CheckBlock(const void* block) = 0;
	virtual Int CountDamagedBlocks() = 0;
	virtual Bool ReleaseCaches() = 0;
	virtual MemoryStatistics GetStatistics(Int32 kind) = 0;
	virtual void SetOwnerThread(Bool bind) = 0;
	virtual void MoveBlocksTo(ThreadAllocator* other) = 0;
	virtual Bool EnumerateBlocks(EnumerateBlockCallback callback, void* userData) = 0;

	UInt GetOwnerThread() const { return _ownerThread.load(std::memory_order_relaxed); }

protected:
	std::atomic<UInt> _ownerThread{0};
};

} // namespace tarvo
