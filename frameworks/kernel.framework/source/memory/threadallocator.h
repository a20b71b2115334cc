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

// The calling thread's identity once CurrentThreadId has read it, else 0.
inline constinit thread_local UInt knownThreadId = 0;

// The identity of the calling thread as allocators store it; read from the
// thread library once per thread, as every owner check of a free asks for it.
inline UInt CurrentThreadId()
{
	if (knownThreadId == 0) [[unlikely]]
		knownThreadId = UInt(pthread_self());
	return knownThreadId;
}

// Whether an owner word names the calling thread, for the fast paths, without
// a thread-local lookup (which costs a call in position-independent code):
// glibc on x86-64 makes pthread_self() the thread pointer, whose first word
// points at itself and is never 0, so an unbound (0) owner needs no test.
// Elsewhere the cached identity, 0 before CurrentThreadId read it; a 0 only
// sends a free the long way.
inline Bool IsKnownThread(UInt owner)
{
#if defined(__x86_64__) && defined(__GLIBC__)
	Bool same;
	asm("cmp %%fs:0, %1" : "=@ccz"(same) : "r"(owner));
	return same;
#else
	return owner != 0 && owner == knownThreadId;
#endif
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
