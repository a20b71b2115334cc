/*
 * Replaces the core's allocation slots with ones over malloc that count, note the request's
 * location and fail on demand. Alloc and Realloc ask ShouldFail before they touch memory;
 * AllocClear, and Realloc of a null block, go through Alloc. The functions are static and reach
 * the counters through _current, so one double may be live at a time and its blocks must be freed
 * before it goes.
 */
#include "tarvo/testkit/testsystemmethodtable.h"

#include <cstdlib>
#include <cstring>

#include "tarvo/countedblock.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::testkit
{

namespace
{

// The allocator word of a test block: the usable size shifted past bit 0, so
// that bit 0 (weak references) stays clear.
void* MakeBlock(void* memory, Int size)
{
	auto* header = static_cast<CountedBlockHeader*>(memory);
	// A 24-byte block stores 48, and GetBlockSize shifts it back to 24, dropping bit 0 even if it
	// has been set since.
	header->_allocatorWord = UInt(size) << 1;
	header->_countWord = 0;
	return header + 1;
}

} // namespace

TestSystemMethodTable* TestSystemMethodTable::_current = nullptr;

TestSystemMethodTable::TestSystemMethodTable() : _saved(systemMethodTable)
{
	_current = this;
	systemMethodTable.Alloc = &Alloc;
	systemMethodTable.AllocClear = &AllocClear;
	systemMethodTable.Realloc = &Realloc;
	systemMethodTable.Free = &Free;
	systemMethodTable.GetBlockSize = &GetBlockSize;
	systemMethodTable.FreeObject = &FreeObject;
}

TestSystemMethodTable::~TestSystemMethodTable()
{
	// The whole table goes back, so doubles installed later must be gone by now, or their slots
	// are lost.
	systemMethodTable = _saved;
	_current = nullptr;
}

void TestSystemMethodTable::StopFailing()
{
	_failuresLeft.store(0);
	_successesLeft.store(-1);
	_oneFailureAfter.store(-1);
}

Bool TestSystemMethodTable::ShouldFail()
{
	// The three plans are asked in this order. Compare-exchange lets each request take one step of
	// a plan even when threads race; after a lost race the loop goes on with the fresh value.
	Int failures = _failuresLeft.load();
	while (failures > 0)
		if (_failuresLeft.compare_exchange_weak(failures, failures - 1))
			return true;
	Int untilFailure = _oneFailureAfter.load();
	// Starting from 2, requests see 2, 1 and 0: the third fails and leaves -1, which switches the
	// plan off. Until then the plan below is not consulted.
	while (untilFailure >= 0)
		if (_oneFailureAfter.compare_exchange_weak(untilFailure, untilFailure - 1))
			return untilFailure == 0;
	Int successes = _successesLeft.load();
	while (successes >= 0)
	{
		// Zero is not counted down, so the failures last until the value is set anew.
		if (successes == 0)
			return true;
		if (_successesLeft.compare_exchange_weak(successes, successes - 1))
			return false;
	}
	return false;
}

void* TestSystemMethodTable::Alloc(Int size, const SourceLocation* location)
{
	_current->_lastLocation.store(location);
	// A negative size is refused first, so it uses up no planned failure.
	if (size < 0 || _current->ShouldFail())
		return nullptr;
	void* memory = malloc(sizeof(CountedBlockHeader) + size_t(size));
	if (!memory)
		return nullptr;
	_current->_allocations.fetch_add(1);
	return MakeBlock(memory, size);
}

void* TestSystemMethodTable::AllocClear(Int size, const SourceLocation* location)
{
	void* block = Alloc(size, location);
	if (block)
		memset(block, 0, size_t(size));
	return block;
}

void* TestSystemMethodTable::Realloc(void* block, Int size, const SourceLocation* location)
{
	if (!block)
		return Alloc(size, location);
	// On failure the old block stays valid and still belongs to the caller.
	if (size < 0 || _current->ShouldFail())
		return nullptr;
	auto* header = CountedBlockHeader::Of(block);
	// Read before realloc, which may release the old header, and written back because MakeBlock
	// clears the count. A resize changes neither the allocation nor the free count.
	const UInt count = header->_countWord;
	void* memory = realloc(header, sizeof(CountedBlockHeader) + size_t(size));
	if (!memory)
		return nullptr;
	void* moved = MakeBlock(memory, size);
	CountedBlockHeader::Of(moved)->_countWord = count;
	return moved;
}

// The host's object free: an object whose weak references keep it (a
// singleton that stays with its class) is not freed; else destroy, then free.
Int TestSystemMethodTable::FreeObject(void* object, void (*destructor)(void* object))
{
	// Without a ClearWeakReferences function the object is freed as usual.
	if (HasWeakReferences(object) && weakRefServicesTable.ClearWeakReferences && !weakRefServicesTable.ClearWeakReferences(object))
		return 0;
	destructor(object);
	Free(object);
	return 0;
}

void TestSystemMethodTable::Free(void* block)
{
	// Null is not counted, or the live block count would come out too low.
	if (!block)
		return;
	_current->_frees.fetch_add(1);
	free(CountedBlockHeader::Of(block));
}

Int TestSystemMethodTable::GetBlockSize(const void* block)
{
	return Int(CountedBlockHeader::Of(block)->_allocatorWord >> 1);
}

} // namespace tarvo::testkit
