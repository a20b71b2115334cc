// WeakRef::Get against std::weak_ptr::lock: one target shared by all threads,
// and one target per thread. Blocks come from the C heap with the counted
// header in front.
#include <benchmark/benchmark.h>

#include "heapblocks.h"

#include <cstdlib>
#include <memory>

#include "implementation/objectmodel/weakrefservices_impl.h"
#include "tarvo/countedblock.h"
#include "tarvo/system.h"
#include "tarvo/weakrefservices.h"

namespace
{

using namespace tarvo;

// Runs during static initialization, so the heap blocks are installed before a benchmark body
// builds its first Target. The comma only gives the call a value to initialize with.
const bool heapInstalled = (bench::InstallHeapBlocks(), true);

struct Target
{
	void* _block;
	WeakRefSlot _slot = nullptr;

	Target() : _block(bench::HeapAllocClear(32, nullptr))
	{
		// One step in the count word is one reference. It is set before the slot is bound, so the
		// block already counts as alive.
		CountedBlockHeader::Of(_block)->_countWord = CountedBlockHeader::COUNT_STEP;
		WeakRefServicesImpl::Set(&_slot, _block);
	}
	~Target()
	{
		// The block goes last, since clearing its weak references still needs it and its header.
		WeakRefServicesImpl::ClearWeakReferences(_block);
		WeakRefServicesImpl::Reset(&_slot);
		bench::HeapFree(_block);
	}
};

Target* sharedTarget = nullptr;
std::shared_ptr<int> sharedPointer;
std::weak_ptr<int> sharedWeak;

void WeakRefGetShared(benchmark::State& state)
{
	// Thread 0 alone builds and deletes the target. The benchmark loop holds all threads at its
	// start and its end, so the others may use the pointer only inside the loop.
	if (state.thread_index() == 0)
		sharedTarget = new Target();
	for (auto _ : state)
	{
		void* strong = WeakRef::Get(&sharedTarget->_slot);
		benchmark::DoNotOptimize(strong);
		// The target holds a reference of its own: this is never the last.
		static_cast<void>(DropReference(strong));
	}
	if (state.thread_index() == 0)
		delete sharedTarget;
}

void WeakPtrLockShared(benchmark::State& state)
{
	if (state.thread_index() == 0)
	{
		sharedPointer = std::make_shared<int>(1);
		sharedWeak = sharedPointer;
	}
	for (auto _ : state)
	{
		std::shared_ptr<int> strong = sharedWeak.lock();
		benchmark::DoNotOptimize(strong.get());
	}
	if (state.thread_index() == 0)
		sharedPointer.reset();
}

// Each thread has its own target, so the counts are not fought over, unlike in WeakRefGetShared.
void WeakRefGetPerThread(benchmark::State& state)
{
	Target target;
	for (auto _ : state)
	{
		void* strong = WeakRef::Get(&target._slot);
		benchmark::DoNotOptimize(strong);
		static_cast<void>(DropReference(strong));
	}
}

void WeakPtrLockPerThread(benchmark::State& state)
{
	auto pointer = std::make_shared<int>(1);
	std::weak_ptr<int> weak = pointer;
	for (auto _ : state)
	{
		// strong drops its reference at the end of each pass, the counterpart of DropReference
		// above.
		std::shared_ptr<int> strong = weak.lock();
		benchmark::DoNotOptimize(strong.get());
	}
}

BENCHMARK(WeakRefGetShared)->Threads(8);
BENCHMARK(WeakPtrLockShared)->Threads(8);
BENCHMARK(WeakRefGetPerThread)->Threads(8);
BENCHMARK(WeakPtrLockPerThread)->Threads(8);

} // namespace
