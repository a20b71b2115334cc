/*
 * Answers allocator calls with null, zero or false and never touches a block. Most methods first
 * pass through CheckCall, which asserts while the break flag is set, so one shared object can
 * either report its use or fail silently.
 */
#include "memory/nullallocator.h"

#include "memory/immortal.h"

#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

// Constant initialisation makes it usable before any dynamic initialiser runs.
constinit Immortal<NullAllocator> nullAllocator;

} // namespace

NullAllocator& GetNullAllocator()
{
	return nullAllocator.value;
}

void NullAllocator::CheckCall()
{
	TARVO_ASSERT_MESSAGE(!GetBreakOnCalls(), "!_breakOnCalls");
}

void* NullAllocator::Alloc(Int /*size*/, Bool /*clear*/, const SourceLocation* /*location*/)
{
	CheckCall();
	return nullptr;
}

void* NullAllocator::Realloc(void* /*block*/, Int /*size*/, const SourceLocation* /*location*/)
{
	CheckCall();
	// The old block is neither freed nor moved, so it still belongs to the caller.
	return nullptr;
}

void NullAllocator::Free(void* /*block*/)
{
	CheckCall();
}

Int NullAllocator::GetBlockSize(const void* /*block*/)
{
	CheckCall();
	return 0;
}

Bool NullAllocator::CheckBlock(const void* /*block*/)
{
	CheckCall();
	return false;
}

Int NullAllocator::CountDamagedBlocks()
{
	return 0;
}

Bool NullAllocator::ReleaseCaches()
{
	CheckCall();
	return false;
}

MemoryStatistics NullAllocator::GetStatistics(Int32 /*kind*/)
{
	CheckCall();
	return {0, 0};
}

void NullAllocator::SetOwnerThread(Bool /*bind*/)
{
	// Stays 0, the unbound value, even when asked to bind.
	_ownerThread.store(0, std::memory_order_relaxed);
}

void NullAllocator::MoveBlocksTo(ThreadAllocator* /*other*/)
{
	CheckCall();
}

Bool NullAllocator::EnumerateBlocks(EnumerateBlockCallback /*callback*/, void* /*userData*/)
{
	CheckCall();
	return false;
}

} // namespace tarvo
