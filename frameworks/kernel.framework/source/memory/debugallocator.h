// The allocator of the memory model "debug": it wraps a slot allocator,
// surrounds every block with guard markers and padding, records where it was
// allocated (and on request a backtrace), checks the guards on every free,
// fills new and freed data, can be told to make allocations fail, and reports
// the blocks never freed.
#pragma once

#include "memory/blocklock.h"
#include "memory/debugblock.h"
#include "memory/debugtextstore.h"
#include "memory/threadallocator.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

// Configuration keys of the debug allocator.
extern Bool g_memoryBacktrace;
extern Bool g_displayShortLeakList;
extern Int g_makeAllocationsFail;
extern Bool g_writeLeakGraph;

class DebugAllocator : public ThreadAllocator
{
public:
	// Enters itself in the list of debug allocators. A global one leaves its
	// inner allocator alone when it goes; any other destroys it and frees its
	// record to the static system allocator.
	DebugAllocator(ThreadAllocator* inner, Bool bind, Bool isGlobal);
	~DebugAllocator() override;

	void* Alloc(Int size, Bool clear, const SourceLocation* location) override;
	void* Realloc(void* block, Int size, const SourceLocation* location) override;
	void Free(void* block) override;
	Int GetBlockSize(const void* block) override;
	Bool CheckBlock(const void* block) override;
	Int CountDamagedBlocks() override;
	Bool ReleaseCaches() override;
	MemoryStatistics GetStatistics(Int32 kind) override;
	void SetOwnerThread(Bool bind) override;
	// Hands the texts and, through the inner allocators, the blocks to another debug allocator.
	void MoveBlocksTo(ThreadAllocator* other) override;
	Bool EnumerateBlocks(EnumerateBlockCallback callback, void* userData) override;

	// Checks the markers and the padding of a block (its start), reporting
	// each damage as a stop; false when any check failed.
	Bool VerifyBlock(DebugBlock* block);

	// The blocks of every debug allocator never freed: the short form (at the
	// end) leaves out blocks without file and line; true when leak lines were
	// printed. Possible reference cycles follow, and with g_writeLeakGraph
	// their graph as a file.
	Bool ReportLeaks(Int form);

	// Before the module libraries are unloaded: every later block gets heap
	// copies of its texts, and every live block of every debug allocator gets
	// them now, its backtrace symbolised. The copies are kept here.
	void PreserveTexts();

	ThreadAllocator* GetInner() const { return _inner; }
	BlockLock& GetBlockLock() { return _blockLock; }
	// Keeps a copy of a text (under `lock`); null when the heap is out.
	const char* KeepText(const char* text, Int length);

private:
	// Alloc after the checks that refuse a request.
	void* AllocateBlock(Int size, Bool clear, const SourceLocation* location);
	// The copies of a new block's texts once texts are preserved.
	void CopyTexts(const char*& file, const char*& typeText);

	Spinlock _lock;
	BlockLock _blockLock;
	ThreadAllocator* _inner;
	Bool _isGlobal;
	DebugTextStore _strings;
};

// Whether texts are preserved (set once at the end of the object model).
Bool AreDebugTextsPreserved();

// The memory set-up's services (memory/memoryhooks.h).
ThreadAllocator* CreateDebugAllocator(ThreadAllocator* wrapped, Bool bind, Bool global);
void PreserveDebugTexts(ThreadAllocator* debugAllocator);
inline constexpr Int DEBUG_ALLOCATOR_RECORD_SIZE = Int(sizeof(DebugAllocator));

} // namespace tarvo
