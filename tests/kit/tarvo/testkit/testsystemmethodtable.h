// A system-method-table double: allocation slots hand out blocks with a
// 16-byte counted-block header in front (allocator word 0, count word 0),
// count allocations and frees, and fail on request.
#pragma once

#include <atomic>

#include "tarvo/system.h"

namespace tarvo::testkit
{

class TestSystemMethodTable
{
public:
	// Installs the allocation slots (2 to 6) into the core's table; the
	// previous table comes back when the double goes.
	TestSystemMethodTable();
	~TestSystemMethodTable();
	TestSystemMethodTable(const TestSystemMethodTable&) = delete;
	TestSystemMethodTable& operator=(const TestSystemMethodTable&) = delete;

	Int GetAllocationCount() const { return _allocations.load(); }
	Int GetFreeCount() const { return _frees.load(); }
	Int GetLiveBlockCount() const { return _allocations.load() - _frees.load(); }

	// The location of the last allocation request (null before the first).
	const SourceLocation* GetLastLocation() const { return _lastLocation.load(); }

	// The next `count` allocations fail; afterwards they succeed again.
	void FailNextAllocations(Int count) { _failuresLeft.store(count); }
	// Allocations succeed `successes` more times, then fail until reset.
	void FailAllocationsAfter(Int successes) { _successesLeft.store(successes); }
	// Allocations succeed `successes` more times, then one fails; the ones
	// after it succeed again.
	void FailOneAllocationAfter(Int successes) { _oneFailureAfter.store(successes); }
	void StopFailing();

	SystemMethodTable& GetTable() { return systemMethodTable; }

private:
	static void* Alloc(Int size, const SourceLocation* location);
	static void* AllocClear(Int size, const SourceLocation* location);
	static void* Realloc(void* block, Int size, const SourceLocation* location);
	static void Free(void* block);
	static Int FreeObject(void* object, void (*destructor)(void* object));
	static Int GetBlockSize(const void* block);
	Bool ShouldFail();

	static TestSystemMethodTable* _current;
	SystemMethodTable _saved;
	std::atomic<Int> _allocations{0};
	std::atomic<Int> _frees{0};
	std::atomic<Int> _failuresLeft{0};
	std::atomic<Int> _successesLeft{-1};
	std::atomic<Int> _oneFailureAfter{-1};
	std::atomic<const SourceLocation*> _lastLocation{nullptr};
};

} // namespace tarvo::testkit
