// The reader-index registry: indices handed out first in, first out, blocks
// of 512, per-thread records that follow the thread numbers, and the reset at
// the thread system's end.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "implementation/jobs/lockservices_impl.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "thread/corearwlock.h"
#include "thread/corethreadcontext.h"

namespace tarvo
{
namespace
{

// Checks how reader-writer locks obtain an index in a shared registry of blocks, and how each
// block's per-thread records grow with the thread numbers. The fixture resets the process-wide
// registry before and after each test, so expected indices and block counts start from zero. Tests
// create locks through Make, which keeps them in a deque, and then compare the lock's fields with
// the registry's counters and blocks. Locks still in the deque at the end are freed by the
// destructor, which then expects no live allocation; a test that frees a lock itself must
// therefore also fix up the deque.
class ReaderIndices : public ::testing::Test
{
protected:
	ReaderIndices() { ResetReaderIndexRegistry(); }
	~ReaderIndices() override
	{
		// Locks go before the reset because a reset keeps blocks that locks still use. The worker
		// count is restored last, so that a larger one set by a test does not size the next test's
		// first block.
		while (!_locks.empty())
			Free();
		ResetReaderIndexRegistry();
		SetWorkerCount(1);
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	// The returned reference stays valid while later locks are added, since a deque does not move
	// its elements when it grows at the back or shrinks at the front.
	ARWLock& Make()
	{
		ARWLock& lock = _locks.emplace_back();
		LockServicesImpl::InitARWLock(&lock);
		return lock;
	}
	// Frees the oldest lock still live.
	void Free()
	{
		LockServicesImpl::FreeARWLock(&_locks.front());
		_locks.pop_front();
	}

	// Declared before the locks, so it is in place when the constructor body resets the registry
	// and is destroyed after them.
	testkit::TestSystemMethodTable _system;
	std::deque<ARWLock> _locks;
};

TEST_F(ReaderIndices, TheFirstLocksGetTheFirstIndicesOfANewBlock)
{
	ARWLock& first = Make();
	ARWLock& second = Make();
	EXPECT_EQ(internal::GetReaderIndexBlockCount(), 1);
	EXPECT_EQ(first.block, internal::GetReaderIndexBlock(0));
	EXPECT_EQ(first.index, 0);
	EXPECT_EQ(second.index, 1);
}

// Each index owns one bit of a record, counted from the high end of a byte. Index 9 gives byte 9 /
// 8 = 1 and mask 0x80 >> 1 = 0x40, with 0xBF as its complement.
struct FieldCase
{
	Int16 index;
	UInt16 byteOffset;
	UInt8 mask;
	UInt8 inverseMask;
};

void PrintTo(const FieldCase& c, std::ostream* out)
{
	*out << "index " << c.index;
}

class LockFields : public ReaderIndices, public ::testing::WithParamInterface<FieldCase>
{
};

TEST_P(LockFields, FollowFromTheIndex)
{
	ARWLock* lock = nullptr;
	// The bound is inclusive: starting from an empty registry, the last lock made is the one with
	// the wanted index.
	for (Int16 i = 0; i <= GetParam().index; ++i)
		lock = &Make();
	EXPECT_EQ(lock->index, GetParam().index);
	EXPECT_EQ(lock->byteOffset, GetParam().byteOffset);
	EXPECT_EQ(lock->mask, GetParam().mask);
	EXPECT_EQ(lock->inverseMask, GetParam().inverseMask);
	EXPECT_EQ(lock->spinWord, &lock->block->spinWords[GetParam().index]);
}

INSTANTIATE_TEST_SUITE_P(Indices, LockFields,
	::testing::Values(FieldCase{0, 0, 0x80, 0x7F}, FieldCase{7, 0, 0x01, 0xFE}, FieldCase{9, 1, 0x40, 0xBF}, FieldCase{511, 63, 0x01, 0xFE}));

TEST_F(ReaderIndices, The513thLiveLockOpensASecondBlock)
{
	for (Int i = 0; i < 512; ++i)
		Make();
	ARWLock& next = Make();
	EXPECT_EQ(internal::GetReaderIndexBlockCount(), 2);
	EXPECT_EQ(next.block, internal::GetReaderIndexBlock(1));
	EXPECT_EQ(next.index, 0);
}

// Indices 0 .. 7 are freed in order while `live` locks stay; the next lock's index.
struct ReuseCase
{
	const char* name;
	Int live;
	Int16 next;
};

class IndexReuse : public ReaderIndices, public ::testing::WithParamInterface<ReuseCase>
{
};

TEST_P(IndexReuse, HandsIndicesOutFirstInFirstOut)
{
	for (Int i = 0; i < GetParam().live; ++i)
		Make();
	for (Int i = 0; i < 8; ++i)
		Free();
	// With 512 live locks only 0 to 7 are free, so 0 comes next. With 100, indices 100 to 511 are
	// queued ahead of the freed ones, so 100 comes next.
	EXPECT_EQ(Make().index, GetParam().next);
	EXPECT_EQ(internal::GetReaderIndexBlockCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sequences, IndexReuse,
	::testing::Values(ReuseCase{"AllInUseTheFreedComeBackInOrder", 512, 0}, ReuseCase{"FreedIndicesGoBehindTheFreeOnes", 100, 100}),
	[](const ::testing::TestParamInfo<ReuseCase>& info) { return std::string(info.param.name); });

TEST_F(ReaderIndices, AFreedIndexOfAFullBlockIsTheNextOneHandedOut)
{
	for (Int i = 0; i < 512; ++i)
		Make();
	LockServicesImpl::FreeARWLock(&_locks[7]);
	ARWLock& next = Make();
	EXPECT_EQ(next.index, 7);
	EXPECT_EQ(next.block, internal::GetReaderIndexBlock(0));
	// Entry 7 was freed in place, so the new lock is copied there and the last entry dropped;
	// otherwise the destructor would free index 7 twice. The copy works because this lock's spin
	// word lies in the block, not in the lock.
	_locks[7] = next;
	_locks.pop_back();
}

struct RecordCase
{
	Int workers;
	Int count;
	Int capacity;
};

void PrintTo(const RecordCase& c, std::ostream* out)
{
	*out << c.workers << " workers";
}

class FirstBlockRecords : public ReaderIndices, public ::testing::WithParamInterface<RecordCase>
{
};

// Twice 4 workers is only 8, yet the count is 64; 40 workers give 80. Capacity is 512 until the
// count exceeds it: 600 records get room for 608.
TEST_P(FirstBlockRecords, CoverTwiceTheWorkersAndReserveAtLeast512)
{
	SetWorkerCount(GetParam().workers);
	ReaderIndexBlock* block = Make().block;
	EXPECT_EQ(internal::GetReaderRecordCount(), GetParam().count);
	EXPECT_EQ(block->recordCount.load(), GetParam().count);
	EXPECT_EQ(block->recordCapacity, GetParam().capacity);
	EXPECT_EQ(reinterpret_cast<UInt>(block->records) % 64, 0u);
}

INSTANTIATE_TEST_SUITE_P(Workers, FirstBlockRecords,
	::testing::Values(RecordCase{4, 64, 512}, RecordCase{40, 80, 512}, RecordCase{300, 600, 608}));

// Number n needs n + 1 records, rounded up to a multiple of 8: 100 gives 104, which fits the
// reserved 512 and grows in place. 700 gives 704, which does not fit, so the block is closed.
TEST_F(ReaderIndices, ANumberBeyondTheCountGrowsOpenBlocksAndClosesTooSmallOnes)
{
	ARWLock& old = Make();
	ReaderIndexBlock* small = old.block;
	CoverThreadNumber(63);
	EXPECT_EQ(internal::GetReaderRecordCount(), 64) << "a covered number changes nothing";
	CoverThreadNumber(100);
	EXPECT_EQ(internal::GetReaderRecordCount(), 104);
	EXPECT_EQ(small->recordCount.load(), 104);
	EXPECT_FALSE(small->closed.load());
	// Marks the last byte of the last record, to show later that closing leaves the contents in
	// place. That byte belongs to indices 504 to 511, away from the old lock's index 0.
	small->records[103].bytes[63].store(0xFF);
	CoverThreadNumber(700);
	EXPECT_EQ(internal::GetReaderRecordCount(), 704);
	EXPECT_TRUE(small->closed.load());
	EXPECT_EQ(small->recordCount.load(), 104) << "a closed block keeps its records";
	EXPECT_EQ(small->records[103].bytes[63].load(), 0xFF) << "nothing moves";
	ARWLock& fresh = Make();
	EXPECT_EQ(fresh.block, internal::GetReaderIndexBlock(1)) << "a closed block hands out no index";
	EXPECT_EQ(fresh.index, 0);
	EXPECT_EQ(fresh.block->recordCount.load(), 704);
	EXPECT_EQ(fresh.block->recordCapacity, 704);
	// The old lock keeps working.
	LockServicesImpl::WriteLock(&old);
	LockServicesImpl::WriteUnlock(&old);
}

TEST_F(ReaderIndices, NumbersAnnouncedBeforeTheFirstBlockRaiseItsCount)
{
	CoverThreadNumber(200);
	EXPECT_EQ(Make().block->recordCount.load(), 208);
}

TEST_F(ReaderIndices, NewThreadNumbersAreAnnouncedToTheRegistry)
{
	Make();
	// No context is handed back, so each call needs a new number. The block made first starts at
	// 64 records, and number 70 needs 71, rounded up to 72.
	for (Int i = 0; i < 70; ++i)
		ASSERT_NE(AcquireIdleThread(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT), nullptr);
	EXPECT_EQ(internal::GetReaderRecordCount(), 72) << "numbers 1 to 70 are covered";
	internal::ResetThreadContexts();
}

// Each allocation of a block (pointer array, block, records) refused in turn.
class RefusedBlocks : public ReaderIndices, public ::testing::WithParamInterface<Int>
{
};

// The parameter is how many allocations succeed before the refusals start. With 2, the block
// itself is obtained but its records are not, and the block must be given back, leaving just the
// pointer array.
TEST_P(RefusedBlocks, LeaveTheRegistryUnchangedAndGiveASpinLock)
{
	_system.FailAllocationsAfter(GetParam());
	ARWLock& lock = Make();
	_system.StopFailing();
	EXPECT_EQ(lock.index, -1);
	EXPECT_EQ(lock.block, internal::GetFallbackReaderIndexBlock());
	// The spin word is inside the lock itself, so such a lock must stay at its address while in
	// use.
	EXPECT_EQ(reinterpret_cast<void*>(lock.spinWord), reinterpret_cast<void*>(&lock.byteOffset)) << "its own bytes";
	EXPECT_EQ(lock.mask, 0);
	EXPECT_EQ(lock.inverseMask, 0);
	EXPECT_EQ(internal::GetReaderIndexBlockCount(), 0);
	EXPECT_EQ(internal::GetReaderRecordCount(), 0);
	EXPECT_EQ(_system.GetLiveBlockCount(), GetParam() == 0 ? 0 : 1) << "at most the block pointer array";
	LockServicesImpl::WriteLock(&lock);
	LockServicesImpl::WriteUnlock(&lock);
	LockServicesImpl::ReadLock(&lock);
	EXPECT_TRUE(lock.spinWord->IsLocked()) << "a reader takes the spin word";
	LockServicesImpl::ReadUnlock(&lock);
	EXPECT_FALSE(lock.spinWord->IsLocked());
	EXPECT_EQ(Make().index, 0) << "the next lock gets a block";
}

INSTANTIATE_TEST_SUITE_P(Allocations, RefusedBlocks, ::testing::Values(0, 1, 2));

TEST_F(ReaderIndices, AResetReportsSetSpinWordsAndKeepsOnlyBlocksThatLocksStillUse)
{
	ARWLock& held = Make();
	for (Int i = 0; i < 512; ++i)
		Make();
	// The 513 locks fill the first block and take one index of the second. Freeing the last lock
	// leaves the second block unused, so the reset can release it.
	LockServicesImpl::FreeARWLock(&_locks.back());
	_locks.pop_back();
	// Held across the reset so that exactly one spin word is set, which is why the message must
	// appear once.
	LockServicesImpl::WriteLock(&held);
	const Int live = _system.GetLiveBlockCount();
	testkit::StdoutCapture capture;
	ResetReaderIndexRegistry();
	const std::string output = capture.Finish();
	const std::string message = "Assertion failed: The Spinlock is still set while being destructed.";
	ASSERT_NE(output.find(message), std::string::npos) << output;
	EXPECT_EQ(output.find(message, output.find(message) + 1), std::string::npos) << "once: " << output;
	EXPECT_EQ(_system.GetLiveBlockCount(), live - 3) << "the second block, its records and the block array";
	EXPECT_EQ(internal::GetReaderIndexBlockCount(), 0);
	EXPECT_EQ(internal::GetReaderRecordCount(), 0);
	// The kept block: its locks now work through their spin words alone.
	EXPECT_EQ(held.block->recordCount.load(), 0);
	LockServicesImpl::WriteUnlock(&held);
	LockServicesImpl::ReadLock(&held);
	EXPECT_TRUE(held.spinWord->IsLocked());
	LockServicesImpl::ReadUnlock(&held);
	EXPECT_TRUE(LockServicesImpl::AttemptWriteLock(&held));
	LockServicesImpl::WriteUnlock(&held);
	// Kept outside the deque, so it is freed by hand below.
	ARWLock fresh;
	LockServicesImpl::InitARWLock(&fresh);
	EXPECT_EQ(fresh.block, internal::GetReaderIndexBlock(0)) << "a new start begins with an empty registry";
	EXPECT_NE(fresh.block, held.block);
	EXPECT_EQ(fresh.index, 0);
	LockServicesImpl::FreeARWLock(&fresh);
}

} // namespace
} // namespace tarvo
