// Seams of the system-function tests: allocators that record what reaches
// them, installed as a thread's and as the global allocator; counted error
// objects; declarations bound to shared error slots; and scopes that restore
// the system service hooks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "implementation/host/systemservicehooks.h"
#include "memory/memoryglobals.h"
#include "tarvo/countedblock.h"
#include "tarvo/declaration.h"
#include "tarvo/objectbase.h"

namespace tarvo::test
{

struct AllocatorCall
{
	std::string _operation;
	Int _size;
	Bool _clear;
	const SourceLocation* _location;
	const void* _block;
};

// Blocks from the C heap with a 16-byte counted-block header in front (both
// words 0); every call is recorded.
class RecordingAllocator : public ThreadAllocator
{
public:
	static constexpr Int USED = 1000;
	static constexpr Int RESERVED = 3000;

	void* Alloc(Int size, Bool clear, const SourceLocation* location) override
	{
		Record({"Alloc", size, clear, location, nullptr});
		if (_failAllocations)
			return nullptr;
		auto* region = static_cast<char*>(calloc(1, size_t(size) + sizeof(CountedBlockHeader)));
		return region + sizeof(CountedBlockHeader);
	}
	void* Realloc(void* block, Int size, const SourceLocation* location) override
	{
		Record({"Realloc", size, false, location, block});
		char* region = block ? static_cast<char*>(block) - sizeof(CountedBlockHeader) : nullptr;
		auto* grown = static_cast<char*>(realloc(region, size_t(size) + sizeof(CountedBlockHeader)));
		if (!block)
			memset(grown, 0, sizeof(CountedBlockHeader));
		return grown + sizeof(CountedBlockHeader);
	}
	void Free(void* block) override
	{
		Record({"Free", 0, false, nullptr, block});
		free(static_cast<char*>(block) - sizeof(CountedBlockHeader));
	}
	Int GetBlockSize(const void* block) override
	{
		Record({"GetBlockSize", 0, false, nullptr, block});
		return 77;
	}
	Bool CheckBlock(const void*) override { return true; }
	Int CountDamagedBlocks() override { return 0; }
	Bool ReleaseCaches() override { return false; }
	MemoryStatistics GetStatistics(Int32 kind) override
	{
		Record({"GetStatistics", kind, false, nullptr, nullptr});
		return {USED, RESERVED};
	}
	void SetOwnerThread(Bool) override {}
	void MoveBlocksTo(ThreadAllocator*) override {}
	Bool EnumerateBlocks(EnumerateBlockCallback, void*) override { return true; }

	std::vector<AllocatorCall> TakeCalls()
	{
		std::lock_guard<std::mutex> guard(_mutex);
		std::vector<AllocatorCall> calls;
		calls.swap(_calls);
		return calls;
	}

	Bool _failAllocations = false;

private:
	void Record(const AllocatorCall& call)
	{
		std::lock_guard<std::mutex> guard(_mutex);
		_calls.push_back(call);
	}

	std::mutex _mutex;
	std::vector<AllocatorCall> _calls;
};

// Makes the memory set-up answer `threadAllocator` as the calling thread's
// allocator (through its thread key) and `global` as the global allocator,
// the calling thread being the main thread; everything is restored after.
class AllocatorInstaller
{
public:
	AllocatorInstaller(ThreadAllocator* threadAllocator, ThreadAllocator* global)
		: _state(memoryGlobals.state.load()), _mainThread(memoryGlobals.mainThread.load()), _key(memoryGlobals.allocatorKey),
		  _global(memoryGlobals.globalAllocator.load()), _perThread(memoryGlobals.perThreadAllocators.load())
	{
		pthread_key_t key;
		EXPECT_EQ(pthread_key_create(&key, nullptr), 0);
		memoryGlobals.allocatorKey = key;
		memoryGlobals.keyGeneration.fetch_add(1);
		memoryGlobals.globalAllocator.store(global);
		memoryGlobals.mainThread.store(CurrentThreadId());
		memoryGlobals.perThreadAllocators.store(false);
		memoryGlobals.state.store(MEMORYSTATE::STARTED);
		pthread_setspecific(key, threadAllocator);
	}
	~AllocatorInstaller()
	{
		pthread_setspecific(memoryGlobals.allocatorKey, nullptr);
		memoryGlobals.allocatorKey = _key;
		// No thread keeps a cached allocator of this installer.
		memoryGlobals.keyGeneration.fetch_add(1);
		memoryGlobals.globalAllocator.store(_global);
		memoryGlobals.mainThread.store(_mainThread);
		memoryGlobals.perThreadAllocators.store(_perThread);
		memoryGlobals.state.store(_state);
	}
	AllocatorInstaller(const AllocatorInstaller&) = delete;
	AllocatorInstaller& operator=(const AllocatorInstaller&) = delete;

private:
	MEMORYSTATE _state;
	UInt _mainThread;
	pthread_key_t _key;
	ThreadAllocator* _global;
	Bool _perThread;
};

// Restores the system service hooks when it goes.
class ServiceHookScope
{
public:
	ServiceHookScope() : _saved(systemServiceHooks) {}
	~ServiceHookScope() { systemServiceHooks = _saved; }
	ServiceHookScope(const ServiceHookScope&) = delete;
	ServiceHookScope& operator=(const ServiceHookScope&) = delete;

private:
	SystemServiceHooks _saved;
};

// A counted object that implements nothing; the test holds one reference.
struct alignas(16) TestErrorObject
{
	static inline const MTable emptyMTable{nullptr, sizeof(MTable), nullptr, {}};

	CountedBlockHeader _header{0, CountedBlockHeader::COUNT_STEP};
	const MTable* _mtable = &emptyMTable;

	ErrorInterface* Get() { return reinterpret_cast<ErrorInterface*>(&_mtable); }
	UInt GetCount() const { return _header._countWord; }
};

// Points an object declaration at a slot for as long as it lives.
class BoundDeclaration
{
public:
	BoundDeclaration(ObjectDeclaration& declaration, ErrorInterface* error)
		: _declaration(declaration), _saved(declaration._value), _slot(error)
	{
		declaration._value = &_slot;
	}
	~BoundDeclaration() { _declaration._value = _saved; }
	BoundDeclaration(const BoundDeclaration&) = delete;
	BoundDeclaration& operator=(const BoundDeclaration&) = delete;

	ErrorMarker GetSlot() const { return &_slot; }

private:
	ObjectDeclaration& _declaration;
	void* _saved;
	ErrorInterface* _slot;
};

} // namespace tarvo::test

namespace tarvo::test
{

// A ring of its own for the calling test, the object model up or not, and
// object frees recorded instead of done (unless the table's own free is to
// run); everything is restored after.
class HandOverFixture
{
public:
	explicit HandOverFixture(Bool objectModelUp, Bool recordFrees = true) : _savedTable(systemMethodTable)
	{
		current = this;
		up = objectModelUp;
		systemServiceHooks.GetCurrentErrorRing = [] { return &current->_ring; };
		systemServiceHooks.GetObjectModelState = [] { return up ? Int32(2) : Int32(1); };
		if (recordFrees)
			systemMethodTable.FreeObject = [](void* object, void (*)(void*)) {
				// A released slot reference is freed after the ring's lock.
				EXPECT_FALSE(current->_ring._lock.IsLocked());
				current->_freed.push_back(object);
				return Int(0);
			};
	}
	~HandOverFixture()
	{
		for (ErrorInterface*& slot : _ring._slots)
			if (slot)
				ReleaseObjectRef(slot);
		systemMethodTable = _savedTable;
		current = nullptr;
	}
	HandOverFixture(const HandOverFixture&) = delete;
	HandOverFixture& operator=(const HandOverFixture&) = delete;

	ErrorRing _ring;
	std::vector<void*> _freed;

private:
	static inline HandOverFixture* current = nullptr;
	static inline Bool up = false;
	ServiceHookScope _hooks;
	SystemMethodTable _savedTable;
};

} // namespace tarvo::test
