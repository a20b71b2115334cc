/*
 * Wraps requests to an inner allocator in guarded blocks: AllocateBlock writes the header, markers
 * and padding around the data, and VerifyBlock reads them back when a block is freed, measured or
 * checked. Blocks without a debug header are recognised first and passed to the slot allocator
 * code. The block lock is shared while single blocks are written or checked, and the spinlock
 * guards the store of kept texts. PreserveTexts switches the whole process, once, to heap copies
 * of file and type texts and rewrites the headers of live blocks while they are held at rest.
 */
#include "memory/debugallocator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "implementation/kernelmodule.h"
#include "memory/allocationfailure.h"
#include "memory/debugallocatorlist.h"
#include "memory/debugbacktrace.h"
#include "memory/debugblockcollection.h"
#include "memory/memoryglobals.h"
#include "memory/slotallocator.h"
#include "memory/slotcontainer.h"
#include "memory/systemallocator.h"
#include "tarvo/configuration.h"
#include "tarvo/debugoutput.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_memoryBacktrace = DeclareConfigBool(
	"g_memoryBacktrace", &g_memoryBacktrace, false, 1, "debug tool: will record a backtrace with every memory allocation (slow)");
Bool g_displayShortLeakList =
	DeclareConfigBool("g_displayShortLeakList", &g_displayShortLeakList, true, 1, "leaks from the same location will be grouped together");
Int g_makeAllocationsFail = DeclareConfigInt("g_makeAllocationsFail", &g_makeAllocationsFail, 0, 0, std::numeric_limits<Int>::max(), 1,
	"debug tool to force allocations to fail; only works with alloc=debug\nany allocation bigger or equal than this will fail\na value of 0 "
	"disables it");
Bool g_writeLeakGraph = DeclareConfigBool("g_writeLeakGraph", &g_writeLeakGraph, false, 1,
	"debug tool: will create a gml file containing a graph with potential circular references");

namespace
{

// One flag for the whole process, although the copies it calls for are kept by the allocator that
// serves the request. PreserveTexts sets it.
std::atomic<Bool> textsPreserved{false};

// A block of a slot allocator itself (a custom allocator's), not one of ours:
// it reached this allocator through the front end.
Bool IsSlotAllocatorBlock(const void* block)
{
	// A debug block passes as neither, because its last two header words, read here as a slot
	// header, are zero.
	return IsSlotBlock(block) || IsLargeBlock(block);
}

// Requests no debug allocator serves: negative sizes and those that
// g_makeAllocationsFail refuses.
Bool IsRefusedSize(Int size)
{
	// With a limit of 100, a request for 100 bytes is refused and one for 99 is served.
	return size < 0 || (g_makeAllocationsFail != 0 && size >= g_makeAllocationsFail);
}

// With g_memoryBacktrace a location without registers gets them: those of
// the allocator's caller, which this inlined helper reads.
[[gnu::always_inline]] inline const SourceLocation* WithCallerRegisters(const SourceLocation* location, ExtendedSourceLocation& extended)
{
	if (!g_memoryBacktrace || (location && location->IsExtended()))
		return location;
	// The result points into `extended`, so the caller must keep that variable alive for as long
	// as it uses the location.
	extended.location = location ? *location : SourceLocation{nullptr, 0, nullptr};
	extended.location._lineAndFlags |= SourceLocation::EXTENDED;
	extended.programCounter = __builtin_return_address(0);
	extended.stackPointer = __builtin_dwarf_cfa();
	extended.framePointer = __builtin_frame_address(0);
	return &extended.location;
}

// The cast holds only for a location whose line word has the EXTENDED bit, so test IsExtended
// first.
const void* ProgramCounterOf(const SourceLocation* location)
{
	return reinterpret_cast<const ExtendedSourceLocation*>(location)->programCounter;
}

} // namespace

Bool AreDebugTextsPreserved()
{
	return textsPreserved.load(std::memory_order_acquire);
}

DebugAllocator::DebugAllocator(ThreadAllocator* inner, Bool bind, Bool isGlobal) : _inner(inner), _isGlobal(isGlobal)
{
	_ownerThread.store(bind ? CurrentThreadId() : 0, std::memory_order_relaxed);
	// Entered last, when the members are set: from here on a report on another thread can reach
	// this allocator through the list.
	RegisterDebugAllocator(this);
}

DebugAllocator::~DebugAllocator()
{
	// Out of the list first: no report walks it while it goes.
	UnregisterDebugAllocator(this);
	if (!_isGlobal)
	{
		_inner->~ThreadAllocator();
		GetStaticSystemAllocator().Free(_inner);
	}
	_strings.FreeAll();
}

// The registers are read in this function's own frame, so the helper has to stay inlined here for
// them to describe the caller of Alloc.
void* DebugAllocator::Alloc(Int size, Bool clear, const SourceLocation* location)
{
	ExtendedSourceLocation extended;
	location = WithCallerRegisters(location, extended);
	if (IsRefusedSize(size) || IsRefusedByCountdown(location))
		return nullptr;
	return AllocateBlock(size, clear, location);
}

// Replaces each pointer by a kept copy, or by null when the heap is out. Of the type text only the
// name is kept, which TypeNameOf later returns whole, so copying it again loses nothing.
void DebugAllocator::CopyTexts(const char*& file, const char*& typeText)
{
	ScopedLock<Spinlock> guard(_lock);
	if (file)
		file = _strings.Keep(file, Int(strlen(file)));
	if (typeText)
	{
		const TextSpan name = TypeNameOf(typeText);
		typeText = _strings.Keep(name.text, name.length);
	}
}

void* DebugAllocator::AllocateBlock(Int size, Bool clear, const SourceLocation* location)
{
	const Bool backtrace = location && location->IsExtended();
	const Int blockSize = DebugBlock::BlockSize(size, backtrace);
	// BlockSize gives 0 when header, padding and markers would push the size past the range of
	// Int.
	if (blockSize == 0)
		return nullptr;
	const char* file = location ? location->_file : nullptr;
	const char* typeText = location ? location->_typeText : nullptr;
	SharedBlockScope shared(_blockLock);
	// Read while sharing the blocks: a block made after the preservation
	// started gets copies, one made before is copied by it.
	if (AreDebugTextsPreserved())
		CopyTexts(file, typeText);
	auto* block = static_cast<DebugBlock*>(_inner->Alloc(blockSize, clear, location));
	if (!block)
		return nullptr;
	// The size comes before the markers, since the place of the end marker is worked out from it.
	// The line word likewise decides whether a backtrace area is expected.
	block->size = UInt(size);
	block->lineWord = location ? location->_lineAndFlags & (SourceLocation::LINE_MASK | SourceLocation::EXTENDED) : 0;
	block->file = file;
	// These words must be zero, or IsSlotAllocatorBlock would take the block for one of a slot
	// allocator and Free would skip the checks.
	block->zero[0] = 0;
	block->zero[1] = 0;
	block->SetMarkers(typeText);
	char* data = block->Data();
	// For 10 bytes the end marker lies at offset 80, so 80 - 64 - 10 = 6 padding bytes follow the
	// data; for 8 bytes there are none.
	memset(data + size, DebugBlock::PADDING, size_t(DebugBlock::EndMarkerOffset(size) - DebugBlock::HEADER_SIZE - size));
	if (backtrace)
	{
		UInt* area = block->BacktraceArea();
		// A location marked as extended but without a program counter gets a zeroed area, which
		// SymboliseBacktrace then leaves alone.
		if (ProgramCounterOf(location))
			CaptureBacktrace(area);
		else
			memset(area, 0, DebugBlock::BACKTRACE_SIZE);
	}
	// Cleared memory must stay zero, so the fill pattern goes only into blocks whose content the
	// caller was not promised.
	if (!clear)
		memset(data, DebugBlock::FILL, size_t(size));
	return data;
}

// A null result leaves the old block valid and unchanged. Otherwise the block either stays where
// it is or is copied to a new one and freed.
void* DebugAllocator::Realloc(void* block, Int size, const SourceLocation* location)
{
	ExtendedSourceLocation extended;
	location = WithCallerRegisters(location, extended);
	if (IsRefusedSize(size))
		return nullptr;
	if (!block)
		return IsRefusedByCountdown(location) ? nullptr : AllocateBlock(size, false, location);
	// Such a block has no debug header to read a size from, so the slot allocator resizes it, with
	// this allocator passed along.
	if (IsSlotAllocatorBlock(block))
		return SlotAllocator::ResizeBlock(block, size, *this, location);
	const Int old = GetBlockSize(block);
	// It stays when it still fits and would not waste more than half of it;
	// the header keeps the old size.
	if (old >= size && (old <= 256 || size >= old / 2))
		return block;
	// Only growth asks the countdown; a block that moves because it shrinks does not.
	if (size > old && IsRefusedByCountdown(location))
		return nullptr;
	void* moved = nullptr;
	{
		// The copy is written while the blocks are shared: a report reads the new block whole.
		SharedBlockScope shared(_blockLock);
		moved = AllocateBlock(size, false, location);
		if (!moved)
			return nullptr;
		// After growing from 10 to 20 bytes, bytes 10 to 19 still hold the fill pattern.
		memcpy(moved, block, size_t(std::min(old, size)));
	}
	Free(block);
	return moved;
}

void DebugAllocator::Free(void* block)
{
	if (!block)
		return;
	if (IsSlotAllocatorBlock(block))
	{
		_inner->Free(block);
		return;
	}
	DebugBlock* debugBlock = DebugBlock::Of(block);
	// Checked while sharing the blocks: the preservation rewrites headers.
	SharedBlockScope shared(_blockLock);
	// A damaged block is kept: handing it on could spread the damage.
	if (!VerifyBlock(debugBlock))
		return;
	// Only the requested bytes are overwritten, so that a read through a stale pointer shows the
	// pattern instead of plausible data.
	memset(block, DebugBlock::FILL, size_t(debugBlock->GetSize()));
	_inner->Free(debugBlock);
}

// A marker is its key XOR the type text, so the two XORed together give a constant. On a mismatch,
// a marker equal to its bare key, as without a type text, counts as good, which narrows the report
// to the other end.
Bool DebugAllocator::VerifyBlock(DebugBlock* block)
{
	Bool intact = true;
	const UInt start = block->startMarker;
	// The size must leave the end marker inside the inner block before it is read there.
	const Bool sized = block->FitsIn(SlotAllocatorBlockSize(block));
	// With an implausible size the marker is not read; 0 stands in for it, and the second check
	// fails through `sized`.
	const UInt end = sized ? block->EndMarker() : 0;
	if (start != DebugBlock::START_KEY && start != (end ^ DebugBlock::MARKER_PAIR))
	{
		TARVO_STOP("Memory Block Start Corrupt");
		// The check goes on, so damage at the end is reported as well.
		intact = false;
	}
	if (!sized || ((start ^ end) != DebugBlock::MARKER_PAIR && end != DebugBlock::END_KEY))
	{
		TARVO_STOP("Memory Corrupt: Block End Marker");
		return false;
	}
	const auto* padding = reinterpret_cast<const UInt8*>(block->Data());
	// For 10 data bytes this reads bytes 10 to 15, up to the end marker.
	for (Int i = block->GetSize(); i < DebugBlock::EndMarkerOffset(block->GetSize()) - DebugBlock::HEADER_SIZE; ++i)
		if (padding[i] != DebugBlock::PADDING)
		{
			TARVO_STOP("Memory Corrupt: Block End Padding");
			return false;
		}
	return intact;
}

// Gives the size that was requested, not the room in the inner block, and 0 where headers cannot
// be consulted.
Int DebugAllocator::GetBlockSize(const void* block)
{
	if (!block || g_inCrashhandler || !IsMemoryStarted())
		return 0;
	if (IsSlotAllocatorBlock(block))
		return _inner->GetBlockSize(block);
	DebugBlock* debugBlock = DebugBlock::Of(block);
	SharedBlockScope shared(_blockLock);
	// Reporting only: the size is the header's either way.
	VerifyBlock(debugBlock);
	return debugBlock->GetSize();
}

Bool DebugAllocator::CheckBlock(const void* block)
{
	// A block that cannot be examined now counts as undamaged.
	if (!block || g_inCrashhandler || !IsMemoryStarted())
		return true;
	if (IsSlotAllocatorBlock(block))
		return _inner->CheckBlock(block);
	SharedBlockScope shared(_blockLock);
	return VerifyBlock(DebugBlock::Of(block));
}

Int DebugAllocator::CountDamagedBlocks()
{
	if (g_inCrashhandler)
		return 0;
	// The lambda captures nothing, so that it converts to the plain callback; its state travels
	// through the user data pointer.
	struct Count
	{
		DebugAllocator* allocator;
		Int damaged;
	} count{this, 0};
	ScopedLock<Spinlock> guard(_lock);
	_inner->EnumerateBlocks(
		[](void* userData, void* block, Int /*usableSize*/, Bool damaged) {
			auto* counting = static_cast<Count*>(userData);
			// The inner allocator's verdict comes first, so VerifyBlock does not read a block
			// already known to be damaged. The enumerated pointer is the header, not the caller's
			// data.
			if (damaged || !counting->allocator->VerifyBlock(static_cast<DebugBlock*>(block)))
				++counting->damaged;
		},
		&count);
	return count.damaged;
}

Bool DebugAllocator::ReleaseCaches()
{
	return _inner->ReleaseCaches();
}

MemoryStatistics DebugAllocator::GetStatistics(Int32 kind)
{
	return _inner->GetStatistics(kind);
}

void DebugAllocator::SetOwnerThread(Bool /*bind*/)
{
	_ownerThread.store(0, std::memory_order_relaxed);
}

void DebugAllocator::MoveBlocksTo(ThreadAllocator* other)
{
	auto* target = dynamic_cast<DebugAllocator*>(other);
	// Another kind of allocator is ignored, and moving to itself would lock the same spinlock
	// twice.
	if (!target || target == this)
		return;
	ScopedLock<Spinlock> guard(_lock);
	{
		ScopedLock<Spinlock> targetGuard(target->_lock);
		// Moved blocks may point to these texts, which would otherwise be freed with this
		// allocator's store.
		_strings.MoveAllTo(target->_strings);
	}
	_inner->MoveBlocksTo(target->_inner);
}

Bool DebugAllocator::EnumerateBlocks(EnumerateBlockCallback callback, void* userData)
{
	return _inner->EnumerateBlocks(callback, userData);
}

// Takes the spinlock, so callers must not hold it already.
const char* DebugAllocator::KeepText(const char* text, Int length)
{
	ScopedLock<Spinlock> guard(_lock);
	return _strings.Keep(text, length);
}

void DebugAllocator::PreserveTexts()
{
	// The flag is raised before the blocks are collected, so one allocated in between gets its
	// copies in AllocateBlock. Later calls return here.
	if (textsPreserved.exchange(true, std::memory_order_acq_rel))
		return;
	DebugAllocatorListScope allocators;
	DebugBlocksAtRest atRest(allocators);
	DebugBlockArray blocks;
	CollectDebugBlocks(allocators, blocks);
	for (DebugBlock* block : blocks)
		if (block->HasBacktrace())
			SymboliseBacktrace(block->BacktraceArea(), *this);
	// Sorted by file text, so blocks of one file share one copy.
	std::sort(blocks.begin(), blocks.end(), [](const DebugBlock* a, const DebugBlock* b) { return CompareTexts(a->file, b->file) < 0; });
	const char* lastFile = nullptr;
	const char* fileCopy = nullptr;
	TextSpan lastName{"", 0};
	const char* nameCopy = nullptr;
	for (DebugBlock* block : blocks)
	{
		// A failed copy leaves fileCopy null: the block loses its file text, and the next block
		// tries again.
		if (block->file && (!fileCopy || CompareTexts(block->file, lastFile) != 0))
		{
			lastFile = block->file;
			fileCopy = KeepText(block->file, Int(strlen(block->file)));
		}
		if (block->file)
			block->file = fileCopy;
		const char* typeText = block->GetTypeText();
		if (!typeText)
			continue;
		const TextSpan name = TypeNameOf(typeText);
		// The order is by file, not by name, so only neighbouring blocks with equal names share a
		// copy.
		if (!nameCopy || name.length != lastName.length || memcmp(name.text, lastName.text, size_t(name.length)) != 0)
		{
			lastName = name;
			nameCopy = KeepText(name.text, name.length);
		}
		// Both markers are rewritten together, which keeps their XOR constant for VerifyBlock. A
		// null copy leaves the bare keys.
		block->SetMarkers(nameCopy);
	}
}

// On null the wrapped allocator is untouched and still belongs to the caller.
ThreadAllocator* CreateDebugAllocator(ThreadAllocator* wrapped, Bool bind, Bool global)
{
	void* record = GetStaticSystemAllocator().Alloc(sizeof(DebugAllocator), false, nullptr);
	if (!record)
		return nullptr;
	return new (record) DebugAllocator(wrapped, bind, global);
}

void PreserveDebugTexts(ThreadAllocator* debugAllocator)
{
	// The cast is unchecked: the argument must be a DebugAllocator.
	static_cast<DebugAllocator*>(debugAllocator)->PreserveTexts();
}

} // namespace tarvo
