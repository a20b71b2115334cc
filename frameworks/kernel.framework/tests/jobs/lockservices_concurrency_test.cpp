// Lock services over real threads: queued locks whose holder runs the work
// of the others, and reader/writer locks whose readers write only their own
// thread's record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "implementation/jobs/lockservices_impl.h"
#include "memory/queuedlock.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "thread/corearwlock.h"
#include "thread/corethread.h"
#include "thread/threadtestsupport.h"

namespace tarvo
{
namespace
{

// Gives a wrongly admitted thread time to show itself. The length affects how likely a fault is
// noticed, not the result of correct code.
void Pause(int milliseconds)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Records with chosen thread numbers, carried by the threads a test starts;
// the registry starts empty and is reset at the end.
class LockThreads : public ::testing::Test
{
protected:
	LockThreads()
	{
		EXPECT_TRUE(CreateCurrentThreadKey());
		ResetReaderIndexRegistry();
	}
	~LockThreads() override
	{
		for (CoreThread* record : _records)
		{
			// The numbers were given by hand, not by the thread-context list.
			record->threadNumber = -1;
			ReleaseCoreThread(record);
		}
		ResetReaderIndexRegistry();
		DeleteCurrentThreadKey();
		// Counted once the records and the registry are released but while _system still exists,
		// so a block left here was leaked by the test.
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	// A record with the number, announced as the thread system announces it.
	CoreThread* Record(Int number)
	{
		// Made without a number; the test picks it, which lets it decide which record of a lock's
		// block a reader will use.
		CoreThread* record = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT);
		EXPECT_NE(record, nullptr);
		record->threadNumber = number;
		CoverThreadNumber(number);
		// The fixture releases the record in its destructor, so a thread that carries it must be
		// joined before the test ends.
		_records.push_back(record);
		return record;
	}

public:
	// A thread that runs `body` as `record` (without one for null).
	template <typename F>
	static std::thread Run(CoreThread* record, F body)
	{
		// The body is copied, but what it captured by reference still lives in the caller, who
		// must join before those locals go. The record is unbound at the end, so the thread does
		// not keep a pointer to it.
		return std::thread([record, body] {
			SetCurrentCoreThread(record);
			body();
			SetCurrentCoreThread(nullptr);
		});
	}

protected:

	testkit::TestSystemMethodTable _system;
	std::vector<CoreThread*> _records;
};

// A reader inside the lock on a thread of its own (as `record`) until Leave.
class HeldReader
{
public:
	// Returns only when the reader is inside, so whatever the test does next meets a held lock.
	HeldReader(ARWLock& lock, CoreThread* record)
		: _thread(LockThreads::Run(record, [this, &lock] {
			  LockServicesImpl::ReadLock(&lock);
			  _inside.store(true);
			  EXPECT_TRUE(testkit::WaitUntil([&] { return _leave.load(); }));
			  // Has to come before the unlock: a writer let in by that unlock checks the flag and
			  // could otherwise still find it false.
			  _left.store(true);
			  LockServicesImpl::ReadUnlock(&lock);
		  }))
	{
		EXPECT_TRUE(testkit::WaitUntil([&] { return _inside.load(); }));
	}
	~HeldReader() { Leave(); }

	void Leave()
	{
		_leave.store(true);
		// Makes Leave repeatable, as a test may call it before the destructor does.
		if (_thread.joinable())
			_thread.join();
	}
	// Set just before the reader unlocks.
	Bool HasLeft() const { return _left.load(); }

private:
	std::atomic<Bool> _inside{false};
	std::atomic<Bool> _leave{false};
	std::atomic<Bool> _left{false};
	// Declared last so that the flags are initialised before the thread starts to use them.
	std::thread _thread;
};

// What the reader's thread is; every kind excludes writers.
enum class READER
{
	OWN_RECORD,
	MAIN_THREAD,
	NO_RECORD,
	BEYOND_THE_BLOCK,
	// The lock's own allocation failed, leaving its index at -1.
	LOCK_WITHOUT_INDEX,
};

struct ExclusionCase
{
	const char* name;
	READER reader;
	// True where the reader keeps the spin word locked while inside, instead of marking a bit in
	// its thread's record.
	Bool usesSpinWord;
};

class Exclusion : public LockThreads, public ::testing::WithParamInterface<ExclusionCase>
{
};

TEST_P(Exclusion, AWriterWaitsUntilTheReaderInsideHasLeft)
{
	const ExclusionCase& c = GetParam();
	// Set before InitARWLock so that the lock's allocation is the one that fails. It is one
	// failure only, because the records made afterwards need memory.
	if (c.reader == READER::LOCK_WITHOUT_INDEX)
		_system.FailNextAllocations(1);
	ARWLock lock{};
	LockServicesImpl::InitARWLock(&lock);
	ASSERT_EQ(lock.index == -1, c.reader == READER::LOCK_WITHOUT_INDEX);
	CoreThread* reader = nullptr;
	switch (c.reader)
	{
		case READER::OWN_RECORD:
		case READER::LOCK_WITHOUT_INDEX:
			reader = Record(1);
			break;
		case READER::MAIN_THREAD:
			// Number 0 is an ordinary record; treating it as "no record" would send this reader to
			// the spin word.
			reader = Record(0);
			break;
		case READER::NO_RECORD:
			break;
		case READER::BEYOND_THE_BLOCK:
			// The lock's block has no record for 700. Announcing that number closes the block, and
			// the reader then falls back to the spin word.
			reader = Record(700);
			ASSERT_TRUE(lock.block->closed.load());
			break;
	}
	HeldReader held(lock, reader);
	EXPECT_EQ(lock.spinWord->IsLocked(), c.usesSpinWord);
	if (!c.usesSpinWord)
	{
		// The spin word is free at this point, so the refusal can only come from the reader's bit.
		EXPECT_FALSE(LockServicesImpl::AttemptWriteLock(&lock));
		EXPECT_FALSE(lock.spinWord->IsLocked()) << "the first scan found the bit: the spin word stays untouched";
	}
	std::atomic<Bool> writerIn{false};
	std::thread writer = Run(Record(2), [&] {
		LockServicesImpl::WriteLock(&lock);
		EXPECT_TRUE(held.HasLeft()) << "the writer got in while the reader was inside";
		writerIn.store(true);
		LockServicesImpl::WriteUnlock(&lock);
	});
	Pause(20);
	EXPECT_FALSE(writerIn.load());
	held.Leave();
	writer.join();
	EXPECT_TRUE(writerIn.load());
	ASSERT_TRUE(LockServicesImpl::AttemptWriteLock(&lock)) << "nobody is inside any more";
	LockServicesImpl::WriteUnlock(&lock);
	LockServicesImpl::FreeARWLock(&lock);
}

INSTANTIATE_TEST_SUITE_P(Readers, Exclusion,
	::testing::Values(ExclusionCase{"OwnRecord", READER::OWN_RECORD, false}, ExclusionCase{"MainThreadRecordZero", READER::MAIN_THREAD, false},
		ExclusionCase{"RawThreadWithoutRecord", READER::NO_RECORD, true},
		ExclusionCase{"NumberBeyondTheBlocksRecords", READER::BEYOND_THE_BLOCK, true},
		ExclusionCase{"LockWithoutIndex", READER::LOCK_WITHOUT_INDEX, true}),
	[](const ::testing::TestParamInfo<ExclusionCase>& info) { return std::string(info.param.name); });

TEST_F(LockThreads, AWriterWaitsOnlyForReadersAlreadyInsideAndLaterReadersWaitForIt)
{
	ARWLock lock{};
	LockServicesImpl::InitARWLock(&lock);
	std::atomic<Bool> writerDone{false};
	std::atomic<Bool> laterInside{false};
	HeldReader first(lock, Record(1));
	std::thread writer = Run(Record(2), [&] {
		LockServicesImpl::WriteLock(&lock);
		Pause(20);
		EXPECT_FALSE(laterInside.load()) << "a reader came in while the writer held the lock";
		writerDone.store(true);
		LockServicesImpl::WriteUnlock(&lock);
	});
	// The writer takes the spin word before it waits for the first reader. Seeing it locked proves
	// that the writer is ahead, and only then may the later reader start; otherwise that reader
	// could rightly get in first.
	ASSERT_TRUE(testkit::WaitUntil([&] { return lock.spinWord->IsLocked(); }));
	std::thread later = Run(Record(3), [&] {
		LockServicesImpl::ReadLock(&lock);
		EXPECT_TRUE(writerDone.load()) << "writers first: the later reader waits for the writer";
		laterInside.store(true);
		LockServicesImpl::ReadUnlock(&lock);
	});
	Pause(20);
	EXPECT_FALSE(laterInside.load());
	// Looks at this lock's bit in the record of thread 3. If the waiting reader left it set, the
	// writer would wait for a reader that is itself waiting for the writer.
	EXPECT_EQ(lock.block->records[3].bytes[lock.byteOffset].load() & lock.mask, 0) << "the waiting reader withdrew its bit";
	first.Leave();
	writer.join();
	later.join();
	EXPECT_TRUE(laterInside.load());
	LockServicesImpl::FreeARWLock(&lock);
}

// Two plain fields that writers change together and readers compare.
struct Pair
{
	// Plain fields on purpose: they are equal whenever no writer is inside, and nothing but the
	// lock guards them.
	Int first = 0;
	Int second = 0;
};

class ReadersAndWriters : public LockThreads, public ::testing::WithParamInterface<unsigned>
{
};

TEST_P(ReadersAndWriters, ReadersNeverSeeAHalfWrittenPair)
{
	constexpr int READERS = 8;
	constexpr int WRITERS = 2;
	// On a loaded machine the threads may start after the deadline: each
	// still takes its rounds, so the run always races.
	constexpr Int LEAST_ROUNDS = 200;
	const auto duration = std::chrono::milliseconds(test::UNDER_THREAD_SANITIZER ? 1000 : 300);
	ARWLock lock{};
	LockServicesImpl::InitARWLock(&lock);
	Pair pair;
	std::atomic<Int> torn{0};
	std::atomic<Int> reads{0};
	std::atomic<Int> writes{0};
	std::vector<CoreThread*> records;
	// Numbers start at 1, so the ten threads carry 1 to 10.
	for (int t = 0; t < READERS + WRITERS; ++t)
		records.push_back(Record(t + 1));
	const auto end = std::chrono::steady_clock::now() + duration;
	testkit::RunTogether(
		[&](int t) {
			// These threads are not started by Run, so each binds its record itself and unbinds it
			// at the end.
			SetCurrentCoreThread(records[t]);
			// Gives each thread its own repeatable sequence: seed 2 and thread 3 start from 203.
			std::minstd_rand random(GetParam() * 100 + unsigned(t));
			for (Int round = 0; round < LEAST_ROUNDS || std::chrono::steady_clock::now() < end; ++round)
			{
				if (t < READERS)
				{
					LockServicesImpl::ReadLock(&lock);
					if (pair.first != pair.second)
						torn.fetch_add(1);
					LockServicesImpl::ReadUnlock(&lock);
					reads.fetch_add(1);
				}
				else
				{
					// About one round in four tries the non-blocking way first. When that is not
					// tried or is refused, the else branch blocks, so the lock is held below in
					// either case.
					if (random() % 4 == 0 && LockServicesImpl::AttemptWriteLock(&lock))
						;
					else
						LockServicesImpl::WriteLock(&lock);
					++pair.first;
					// Stretches the moment in which the two fields differ by 0 to 63 steps. The
					// fence costs no processor instruction but keeps the compiler from dropping
					// the loop or joining the two stores.
					for (unsigned spin = random() % 64; spin > 0; --spin)
						std::atomic_signal_fence(std::memory_order_seq_cst);
					pair.second = pair.first;
					LockServicesImpl::WriteUnlock(&lock);
					writes.fetch_add(1);
				}
			}
			SetCurrentCoreThread(nullptr);
		},
		READERS + WRITERS);
	EXPECT_EQ(torn.load(), 0);
	EXPECT_GE(reads.load(), READERS * LEAST_ROUNDS);
	EXPECT_GE(writes.load(), WRITERS * LEAST_ROUNDS);
	// Each writer round adds exactly one, so a smaller value would mean that two writers
	// overlapped and lost an update.
	EXPECT_EQ(pair.first, writes.load());
	LockServicesImpl::FreeARWLock(&lock);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReadersAndWriters, ::testing::Values(1u, 2u, 3u));

struct Counter
{
	// Plain on purpose: the lock is the only guard.
	Int value = 0;
};

TEST(ExecuteLocked, CallsFromEightThreadsAllRunAloneAndReturnAfterTheirFunction)
{
	const Int perThread = test::UNDER_THREAD_SANITIZER ? 20000 : 100000;
	QueuedLock lock;
	Counter counter;
	std::atomic<Int> returnedEarly{0};
	testkit::RunTogether([&](int) {
		for (Int i = 0; i < perThread; ++i)
		{
			// Lives on the caller's stack although another thread may run the function. That works
			// only because ExecuteLocked returns after its function has run, which the check of
			// ran confirms.
			struct Call
			{
				Counter* counter;
				Bool ran;
			} call{&counter, false};
			EXPECT_EQ(LockServicesImpl::ExecuteLocked(
						  &lock,
						  [](void* argument) {
							  auto* call = static_cast<Call*>(argument);
							  ++call->counter->value;
							  call->ran = true;
						  },
						  &call),
				0);
			if (!call.ran)
				returnedEarly.fetch_add(1);
		}
	});
	EXPECT_EQ(counter.value, 8 * perThread);
	EXPECT_EQ(returnedEarly.load(), 0);
	EXPECT_TRUE(lock.IsIdle());
}

// A callable built in the request's room: it records where it lies, on which
// thread it ran and in what order.
struct Recorded
{
	Int number;
	std::atomic<Int>* order;
	std::vector<Int>* runs;
	std::vector<std::thread::id>* threads;
	std::vector<const void*>* rooms;
};

// Appends to shared vectors without a guard of its own, since it runs under the queued lock. It
// must destroy the callable itself because that was built by placement new.
void RunRecorded(void* argument)
{
	auto* callable = static_cast<Recorded*>(argument);
	callable->runs->push_back(callable->number);
	callable->threads->push_back(std::this_thread::get_id());
	callable->rooms->push_back(callable);
	callable->~Recorded();
}

void ConstructRecorded(void* call, const void* source)
{
	auto* target = static_cast<QueuedLockCall*>(call);
	// The argument points into the request's own room, so the request must stay where it is until
	// the function has run.
	target->argument = new (target->room) Recorded(*static_cast<const Recorded*>(source));
	target->function = &RunRecorded;
}

// A holder on another thread whose function waits until released.
class BlockedHolder
{
public:
	explicit BlockedHolder(QueuedLock& lock)
		: _thread([this, &lock] {
			  // Written before _inside is set, so GetId is valid as soon as the constructor
			  // returns.
			  _id = std::this_thread::get_id();
			  LockServicesImpl::ExecuteLocked(
				  &lock,
				  [](void* self) {
					  auto* holder = static_cast<BlockedHolder*>(self);
					  holder->_inside.store(true);
					  // Waiting inside the locked function keeps the lock held, which makes the
					  // calls of other threads queue up.
					  EXPECT_TRUE(testkit::WaitUntil([&] { return holder->_release.load(); }));
				  },
				  this);
		  })
	{
		EXPECT_TRUE(testkit::WaitUntil([&] { return _inside.load(); }));
	}
	~BlockedHolder() { Release(); }

	// Releases the holder after the delay, from another thread.
	std::thread ReleaseLater(int milliseconds)
	{
		return std::thread([this, milliseconds] {
			Pause(milliseconds);
			// Set before _release: whoever runs because the holder went on is then sure to see
			// WasReleased as true.
			_released.store(true);
			_release.store(true);
		});
	}
	void Release()
	{
		_released.store(true);
		_release.store(true);
		if (_thread.joinable())
			_thread.join();
	}
	Bool WasReleased() const { return _released.load(); }
	std::thread::id GetId() const { return _id; }

private:
	std::atomic<Bool> _inside{false};
	std::atomic<Bool> _release{false};
	std::atomic<Bool> _released{false};
	std::thread::id _id;
	std::thread _thread;
};

// Functions queued behind a holder; the last one the holder's budget covers
// lets the next caller arrive while it runs.
struct BudgetRun
{
	static constexpr Int QUEUED = 40;
	// The holder runs functions 0 to 31; the remaining 32 to 39 are left to the next caller, who
	// adds function 40.
	static constexpr Int HOLDERS_SHARE = 32;

	QueuedLock* lock = nullptr;
	std::vector<Int> runs;
	std::vector<std::thread::id> threads;
	std::atomic<Bool> lastOfBudgetRunning{false};
};

struct BudgetCall
{
	BudgetRun* run;
	Int number;
};

void RunBudgetCall(void* argument)
{
	auto* call = static_cast<BudgetCall*>(argument);
	BudgetRun* run = call->run;
	run->runs.push_back(call->number);
	run->threads.push_back(std::this_thread::get_id());
	// Only function 31, the last within the budget, goes on to the handshake with the test.
	if (call->number != BudgetRun::HOLDERS_SHARE - 1)
		return;
	// The batch is closed now; hold on until the next caller has queued behind it.
	run->lastOfBudgetRunning.store(true);
	EXPECT_TRUE(testkit::WaitUntil([&] { return run->lock->tail.load() != QueuedLock::CLOSED; }));
}

TEST(ExecuteLocked, AHolderRunsItsBudgetOfQueuedFunctionsAndTheNextCallerTheRest)
{
	QueuedLock lock;
	BudgetRun run;
	run.lock = &lock;
	BlockedHolder holder(lock);
	// Queued directly, without ExecuteLocked waiting for them, so the requests and their arguments
	// have to outlive the run.
	alignas(64) QueuedRequest queued[BudgetRun::QUEUED] = {};
	BudgetCall calls[BudgetRun::QUEUED + 1];
	for (Int i = 0; i < BudgetRun::QUEUED; ++i)
	{
		calls[i] = {&run, i};
		// The callback and argument are filled in before Enter, as the request may be run by the
		// holder once it is queued.
		queued[i].callback = &RunBudgetCall;
		queued[i].argument = &calls[i];
		Int budget = 32;
		lock.Enter(&queued[i], &budget);
	}
	EXPECT_TRUE(run.runs.empty());
	std::thread releaser = holder.ReleaseLater(0);
	// The next caller may start only now. Earlier it could join the first batch, and the split
	// between the two threads would no longer be fixed.
	ASSERT_TRUE(testkit::WaitUntil([&] { return run.lastOfBudgetRunning.load(); }));
	std::thread::id nextCaller;
	calls[BudgetRun::QUEUED] = {&run, BudgetRun::QUEUED};
	std::thread next([&] {
		nextCaller = std::this_thread::get_id();
		LockServicesImpl::ExecuteLocked(&lock, &RunBudgetCall, &calls[BudgetRun::QUEUED]);
	});
	next.join();
	releaser.join();
	holder.Release();
	ASSERT_EQ(run.runs.size(), size_t(BudgetRun::QUEUED + 1));
	for (Int i = 0; i <= BudgetRun::QUEUED; ++i)
	{
		EXPECT_EQ(run.runs[i], i) << "queue order, each function once";
		// For example, function 31 ran on the holder's thread and function 32 on the next
		// caller's.
		EXPECT_EQ(run.threads[i], i < BudgetRun::HOLDERS_SHARE ? holder.GetId() : nextCaller) << "function " << i;
	}
	for (const QueuedRequest& request : queued)
		EXPECT_TRUE(request.IsFree());
	EXPECT_TRUE(lock.IsIdle());
}

TEST_F(LockThreads, TwelveEnqueuedCallsReturnAtOnceAndTheThirteenthWaitsForItsOwn)
{
	QueuedLock lock;
	std::vector<Int> runs;
	std::vector<std::thread::id> threads;
	std::vector<const void*> rooms;
	std::atomic<Int> order{0};
	BlockedHolder holder(lock);
	CoreThread* record = Record(1);
	Bool thirteenthRan = false;
	Bool releasedFirst = false;
	Int allocations = -1;
	// The whole body runs on a thread that owns the record, because the request slots are taken
	// from the calling thread's record. The plain locals are read after the join.
	Run(record, [&] {
		const Int before = _system.GetAllocationCount();
		for (Int i = 0; i < CoreThread::REQUEST_SLOTS; ++i)
		{
			const Recorded source{i, &order, &runs, &threads, &rooms};
			LockServicesImpl::EnqueueLocked(&lock, &ConstructRecorded, &source);
		}
		allocations = _system.GetAllocationCount() - before;
		// Started only after the twelve calls have returned. Had one of them waited for its
		// function, nobody would have released the holder.
		std::thread releaser = holder.ReleaseLater(20);
		const Recorded last{CoreThread::REQUEST_SLOTS, &order, &runs, &threads, &rooms};
		LockServicesImpl::EnqueueLocked(&lock, &ConstructRecorded, &last);
		releasedFirst = holder.WasReleased();
		// Read right after the call returns: 13 entries mean that the twelve earlier functions and
		// its own have all run.
		thirteenthRan = runs.size() == 13;
		releaser.join();
	}).join();
	holder.Release();
	EXPECT_EQ(allocations, 0) << "a free slot needs no memory";
	EXPECT_TRUE(releasedFirst) << "the thirteenth call waited for the holder";
	EXPECT_TRUE(thirteenthRan) << "and returned after its own function ran";
	ASSERT_EQ(runs.size(), 13u);
	for (Int i = 0; i < 13; ++i)
		EXPECT_EQ(runs[i], i) << "arrival order";
	for (Int i = 0; i < 12; ++i)
	{
		EXPECT_EQ(threads[i], holder.GetId()) << "run by the holder";
		const auto* room = static_cast<const UInt8*>(rooms[i]);
		const auto* slots = reinterpret_cast<const UInt8*>(record->requests);
		// Checked for the first twelve only; the thirteenth call found no free slot.
		EXPECT_TRUE(room >= slots && room < reinterpret_cast<const UInt8*>(record->requests + CoreThread::REQUEST_SLOTS))
			<< "built in a request slot of the thread";
		// The room starts at a multiple of 16, so a callable with that alignment can be built in
		// it.
		EXPECT_EQ(reinterpret_cast<UInt>(room) % 16, 0u);
	}
	EXPECT_TRUE(lock.IsIdle());
}

TEST_F(LockThreads, WithoutARecordEveryEnqueuedCallWaitsOnAStackNode)
{
	QueuedLock lock;
	std::vector<Int> runs;
	std::vector<std::thread::id> threads;
	std::vector<const void*> rooms;
	std::atomic<Int> order{0};
	BlockedHolder holder(lock);
	Bool releasedFirst = false;
	// Without a record there are no request slots, so even the first call has to wait, unlike the
	// twelve above.
	Run(nullptr, [&] {
		std::thread releaser = holder.ReleaseLater(20);
		const Recorded source{0, &order, &runs, &threads, &rooms};
		LockServicesImpl::EnqueueLocked(&lock, &ConstructRecorded, &source);
		releasedFirst = holder.WasReleased();
		releaser.join();
	}).join();
	holder.Release();
	EXPECT_TRUE(releasedFirst);
	ASSERT_EQ(runs.size(), 1u);
	// The caller waits, but its function still runs on the holder's thread.
	EXPECT_EQ(threads[0], holder.GetId());
}

} // namespace
} // namespace tarvo
