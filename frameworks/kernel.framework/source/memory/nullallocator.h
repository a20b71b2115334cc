// The allocator that serves nothing: the global allocator before the memory
// set-up, where every use is a fault, and the allocator of a thread inside a
// null-allocator scope, where every allocation fails silently.
#pragma once

#include "memory/threadallocator.h"

namespace tarvo
{

class NullAllocator : public ThreadAllocator
{
public:
	constexpr NullAllocator() = default;

	void* Alloc(Int size, Bool clear, const SourceLocation* location) override;
	void* Realloc(void* block, Int size, const SourceLocation* location) override;
	void Free(void* block) override;
	Int GetBlockSize(const void* block) override;
	Bool CheckBlock(const void* block) override;
	Int CountDamagedBlocks() override;
	Bool ReleaseCaches() override;
	MemoryStatistics GetStatistics(Int32 kind) override;
	void SetOwnerThread(Bool bind) override;
	void MoveBlocksTo(ThreadAllocator* other) override;
	Bool EnumerateBlocks(EnumerateBlockCallback callback, void* userData) override;

	void SetBreakOnCalls(Bool breakOnCalls) { _breakOnCalls.store(breakOnCalls, std::memory_order_relaxed); }
	Bool GetBreakOnCalls() const { return _breakOnCalls.load(std::memory_order_relaxed); }

private:
	void CheckCall();

	std::atomic<Bool> _breakOnCalls{true};
};

NullAllocator& GetNullAllocator();

} // namespace tarvo
