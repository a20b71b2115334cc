#include "implementation/jobs/lockservices_impl.h"

#include <atomic>
#include <cstddef>

#include "implementation/jobs/jobinterfacetypes.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "memory/queuedlock.h"
#include "tarvo/cpuyield.h"
#include "thread/corearwlock.h"
#include "thread/corethread.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int LOCK_BUDGET = 32;

// The call of EnqueueLocked lies over a request's callback, argument and values.
static_assert(offsetof(QueuedRequest, argument) == offsetof(QueuedRequest, callback) + offsetof(QueuedLockCall, argument));
static_assert(offsetof(QueuedRequest, values) == offsetof(QueuedRequest, callback) + offsetof(QueuedLockCall, room));
static_assert(sizeof(QueuedRequest) - offsetof(QueuedRequest, callback) >= sizeof(QueuedLockCall));

QueuedLockCall* CallOf(QueuedRequest* node)
{
	return reinterpret_cast<QueuedLockCall*>(&node->callback);
}

// Compared as unsigned: a thread without a record (-1) is beyond every block.
UInt CurrentThreadNumber()
{
	const CoreThread* thread = GetCurrentCoreThread();
	return UInt(thread ? thread->threadNumber : -1);
}

// The reader byte of the lock in the thread's record, or null when the thread
// has no record in the block and reads through the spin word.
std::atomic<UInt8>* ReaderByte(const ARWLock* lock)
{
	const UInt number = CurrentThreadNumber();
	ReaderIndexBlock* block = lock->block;
	if (number >= UInt(block->recordCount.load(std::memory_order_relaxed)))
		return nullptr;
	return &block->records[number].bytes[lock->byteOffset];
}

Bool IsAnyReaderInside(const ARWLock* lock)
{
	const ReaderIndexBlock* block = lock->block;
	const Int count = block->recordCount.load();
	for (Int record = 0; record < count; ++record)
		if (block->records[record].bytes[lock->byteOffset].load() & lock->mask)
			return true;
	return false;
}

// A reader sets its bit, then reads the word; a writer sets the word, then
// reads the bits. Each side's store must be ordered before its own load, or
// both get in: the word's acquiring exchange alone lets the loads pass it.
void TakeSpinWord(const ARWLock* lock)
{
	lock->spinWord->Lock();
	std::atomic_thread_fence(std::memory_order_seq_cst);
}

} // namespace

namespace LockServicesImpl
{

Int ExecuteLocked(QueuedLock* lock, void (*function)(void* argument), void* argument)
{
	alignas(64) QueuedRequest node;
	node.callback = function;
	node.argument = argument;
	Int budget = LOCK_BUDGET;
	lock->EnterAndWait(&node, &budget);
	return 0;
}

Int EnqueueLocked(QueuedLock* lock, void (*construct)(void* call, const void* source), const void* source)
{
	CoreThread* thread = GetCurrentCoreThread();
	QueuedRequest* slot = thread ? TakeRequestSlot(thread) : nullptr;
	alignas(64) QueuedRequest onStack;
	QueuedRequest* node = slot ? slot : &onStack;
	construct(CallOf(node), source);
	Int budget = LOCK_BUDGET;
	if (slot)
		lock->Enter(node, &budget);
	else
		lock->EnterAndWait(node, &budget);
	return 0;
}

void InitARWLock(ARWLock* lock)
{
	TakeReaderIndex(lock);
}

void FreeARWLock(ARWLock* lock)
{
	ReturnReaderIndex(lock);
}

void ReadLock(ARWLock* lock)
{
	std::atomic<UInt8>* byte = ReaderByte(lock);
	if (!byte)
	{
		lock->spinWord->Lock();
		return;
	}
	const UInt8 saved = byte->load(std::memory_order_relaxed);
	byte->store(saved | lock->mask);
	// Writers first: a reader that meets one withdraws until it is gone.
	while (lock->spinWord->IsHeld())
	{
		byte->store(saved);
		CpuYield backOff;
		while (lock->spinWord->IsHeld())
			backOff.Step();
		byte->store(saved | lock->mask);
	}
}

void ReadUnlock(ARWLock* lock)
{
	std::atomic<UInt8>* byte = ReaderByte(lock);
	if (!byte)
	{
		lock->spinWord->Unlock();
		return;
	}
	byte->store(byte->load(std::memory_order_relaxed) & lock->inverseMask);
}

void WriteLock(ARWLock* lock)
{
	TakeSpinWord(lock);
	const ReaderIndexBlock* block = lock->block;
	const Int count = block->recordCount.load();
	for (Int record = 0; record < count; ++record)
	{
		CpuYield backOff;
		while (block->records[record].bytes[lock->byteOffset].load() & lock->mask)
			backOff.Step();
	}
}

void WriteUnlock(ARWLock* lock)
{
	lock->spinWord->Unlock();
}

Bool AttemptWriteLock(ARWLock* lock)
{
	if (IsAnyReaderInside(lock))
		return false;
	TakeSpinWord(lock);
	if (IsAnyReaderInside(lock))
	{
		lock->spinWord->Unlock();
		return false;
	}
	return true;
}

} // namespace LockServicesImpl

namespace
{

constexpr Int SLOT_COUNT = 9;

using RegisteredImplementation = StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT>;

RegisteredImplementation lockServicesImplementation{
	{reinterpret_cast<MethodSlot>(&LockServicesImpl::ExecuteLocked), reinterpret_cast<MethodSlot>(&LockServicesImpl::EnqueueLocked),
		reinterpret_cast<MethodSlot>(&LockServicesImpl::InitARWLock), reinterpret_cast<MethodSlot>(&LockServicesImpl::FreeARWLock),
		reinterpret_cast<MethodSlot>(&LockServicesImpl::ReadLock), reinterpret_cast<MethodSlot>(&LockServicesImpl::ReadUnlock),
		reinterpret_cast<MethodSlot>(&LockServicesImpl::WriteLock), reinterpret_cast<MethodSlot>(&LockServicesImpl::WriteUnlock),
		reinterpret_cast<MethodSlot>(&LockServicesImpl::AttemptWriteLock)},
	{}};

constinit DataType lockServicesType{};

const bool lockServicesRegistered = [] {
	DefineStaticImplementation(lockServicesImplementation,
		{"tarvo.LockServices#1", "tarvo.LockServices", "LockServicesImpl", 0, &BuildThreadServicesType, &lockServicesType, nullptr, nullptr},
		lockServicesMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
