// Queued function objects on the real job system: the callable runs as a
// "ClosureJob" on a worker of its queue, with its own copies of the
// arguments, after the notification has returned.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "implementation/jobs/jobqueue_impl.h"
#include "implementation/jobs/threadservices_impl.h"
#include "observables/observabletestmodel.h"
#include "tarvo/baseref.h"
#include "thread/threadtestsupport.h"
#include "thread/threadsystem.h"

namespace tarvo::observabletest
{
namespace
{

// A value that logs its destruction; copies keep the id.
struct Tagged
{
	// Values die on the notifying threads and on the workers, so each access to the log needs this
	// lock.
	static inline std::mutex lock;
	static inline std::vector<Int> destroyed;

	Int _id = 0;

	Tagged() = default;
	explicit Tagged(Int id) : _id(id) {}
	Tagged(const Tagged&) = default;
	Tagged& operator=(const Tagged&) = default;
	~Tagged()
	{
		// Untracked values leave before the lock is taken and add no entry.
		if (!_id)
			return;
		std::lock_guard<std::mutex> guard(lock);
		destroyed.push_back(_id);
	}
	friend bool operator==(const Tagged& a, const Tagged& b) { return a._id == b._id; }
	UInt Hash() const { return UInt(_id); }

	static std::vector<Int> TakeDestroyed()
	{
		std::lock_guard<std::mutex> guard(lock);
		// Reads and empties the log in one locked step, so the next look sees only later
		// destructions.
		return std::exchange(destroyed, {});
	}
};

// What the queued callable saw; it waits until the test opens the gate.
struct Gate
{
	std::mutex _lock;
	std::condition_variable _changed;
	Bool _open = false;
	Int _calls = 0;
	std::vector<Int> _ids;
	std::vector<std::thread::id> _threads;

	void Open()
	{
		std::lock_guard<std::mutex> guard(_lock);
		// The gate is not closed again, so later calls pass without waiting.
		_open = true;
		_changed.notify_all();
	}
	Int Calls()
	{
		// A worker may be inside the invoker at this moment, so the count is read under the lock.
		std::lock_guard<std::mutex> guard(_lock);
		return _calls;
	}
};

// The callable: a pointer to its gate (copies share it).
struct GatedCallable
{
	// The gate is not owned: it must outlive every job that holds a copy of this pointer.
	Gate* _gate;
};

// Starts the real job system around each test and points the client tables at its implementation,
// so that function objects reach a real queue.
class QueuedFunctionTest : public ObservableFixture
{
public:
	QueuedFunctionTest() : _savedThreadServices(threadServicesTable), _savedJobQueues(jobQueueInterfaceTable)
	{
		// The signal settings are saved before the threads start and restored in the destructor,
		// so the start leaves no trace in later tests.
		sigaction(SIGPIPE, nullptr, &_savedPipe);
		sigaction(SIGINT, nullptr, &_savedInterrupt);
		datatypetest::MakeTypedRecord<Tagged>(_taggedType, "test.Tagged");
		Tagged::TakeDestroyed();
		EXPECT_TRUE(InitCoreThreads(2));
		EXPECT_EQ(JobQueueImpl::StartKernelQueues(), nullptr);
		// These entries must be in place before a function object queues a job or a queue
		// reference is released through the tables.
		threadServicesTable.Enqueue = &ThreadServicesImpl::Enqueue;
		threadServicesTable.Release = &ThreadServicesImpl::Release;
		jobQueueInterfaceTable.Free = &JobQueueImpl::Free;
		_queue = JobQueueImpl::Alloc(TARVO_SOURCE_LOCATION, 0);
		EXPECT_EQ(JobQueueImpl::Init(_queue, 5, 2, 0, nullptr), nullptr);
	}

	// The job system goes before the fixture counts the blocks left.
	void TearDown() override
	{
		// The last reference drains the queue: every job has run and gone.
		ReleaseJobQueueRef(_queue);
		// The kernel queues go while the threads still exist, then the threads stop, and only then
		// are their globals freed.
		JobQueueImpl::FreeKernelQueues();
		StopCoreThreads();
		FreeCoreThreadGlobals();
		ObservableFixture::TearDown();
	}

	~QueuedFunctionTest() override
	{
		// Destruction comes after TearDown, so the tables still led to the implementation when the
		// queue was released there.
		threadServicesTable = _savedThreadServices;
		jobQueueInterfaceTable = _savedJobQueues;
		sigaction(SIGPIPE, &_savedPipe, nullptr);
		sigaction(SIGINT, &_savedInterrupt, nullptr);
	}

	static void Invoke(DataResult&, DelegateBase& callable, const NotifyArguments& arguments)
	{
		Gate* gate = callable.GetCallable<GatedCallable>()._gate;
		std::unique_lock<std::mutex> guard(gate->_lock);
		// Waiting gives up the lock, so Open and Calls can get in meanwhile. The condition also
		// covers a gate opened before the call and a wake-up without cause.
		gate->_changed.wait(guard, [gate] { return gate->_open; });
		++gate->_calls;
		gate->_threads.push_back(std::this_thread::get_id());
		// The cast has no type check, so tests may pass only Tagged values to this invoker.
		for (Int i = 0; i < arguments._count; ++i)
			gate->_ids.push_back(static_cast<const Tagged*>(arguments._values[i]._value)->_id);
	}

	FunctionBaseObject* MakeQueuedFunction(Gate& gate)
	{
		FunctionBaseObject* function = NewFunction();
		DelegateBase callable;
		callable.EmplaceCallable(GatedCallable{&gate});
		EXPECT_EQ(function->Init(&Invoke, callable, _queue), nullptr);
		return function;
	}

	DataType _taggedType{};
	JobQueueObject* _queue = nullptr;

private:
	// The workers read the clock while they spin.
	test::TestHostClock _clock;
	ThreadServicesTable _savedThreadServices;
	JobQueueInterfaceTable _savedJobQueues;
	struct sigaction _savedPipe = {};
	struct sigaction _savedInterrupt = {};
};

TEST_F(QueuedFunctionTest, NotifyReturnsFirstAndAWorkerRunsTheCallableWithItsOwnCopies)
{
	Gate gate;
	ObserverObject* owner = NewObserverObject();
	ObservableObject* observable = NewObservable(COMBINER::RUN_ALL);
	ASSERT_EQ(observable->Init(owner, Id("Queued")), nullptr);
	FunctionBaseObject* function = MakeQueuedFunction(gate);
	ASSERT_EQ(observable->AddObserver(nullptr, function), nullptr);

	DataResult result;
	{
		Tagged a(1);
		Tagged b(2);
		const ConstDataPtr values[] = {{&_taggedType, &a}, {&_taggedType, &b}};
		observable->Notify(result, {values, 2});
		// This cannot depend on timing: a worker that already has the job is still held at the
		// closed gate.
		EXPECT_EQ(gate.Calls(), 0) << "the callable waits behind the gate, Notify does not";
	}
	EXPECT_EQ(result._error, nullptr);
	EXPECT_TRUE(result._value.IsEmpty());
	// The job's copies are still alive behind the gate, so the log holds just b and a, in reverse
	// order of declaration. Taking them empties it for the wait below.
	EXPECT_EQ(Tagged::TakeDestroyed(), (std::vector<Int>{2, 1})) << "the notifier's own values are gone";

	gate.Open();
	ASSERT_TRUE(testkit::WaitUntil([&] {
		std::lock_guard<std::mutex> guard(Tagged::lock);
		return Tagged::destroyed.size() == 2;
	})) << "the job's copies go with the job";
	EXPECT_EQ(Tagged::TakeDestroyed(), (std::vector<Int>{2, 1})) << "copies go last first";
	// Read without the gate's lock: the job's copies die after the call, and seeing their entries
	// under the log's lock orders the worker's writes before these reads.
	EXPECT_EQ(gate._calls, 1);
	EXPECT_EQ(gate._ids, (std::vector<Int>{1, 2}));
	ASSERT_EQ(gate._threads.size(), 1u);
	EXPECT_NE(gate._threads[0], std::this_thread::get_id());

	observable->_intDisconnectAll(nullptr, false);
	ReleaseObjectRef(function);
	ReleaseObjectRef(observable);
	ReleaseObjectRef(owner);
}

TEST_F(QueuedFunctionTest, NotificationsFromSeveralThreadsQueueOneJobEach)
{
	const Int rounds = test::UNDER_THREAD_SANITIZER ? 50 : 500;
	constexpr Int NOTIFIERS = 3;
	Gate gate;
	// Opened at the start, so workers can run jobs while the notifiers are still adding more.
	gate.Open();
	ObserverObject* owner = NewObserverObject();
	ObservableObject* observable = NewObservable(COMBINER::RUN_ALL);
	ASSERT_EQ(observable->Init(owner, Id("Busy")), nullptr);
	FunctionBaseObject* function = MakeQueuedFunction(gate);
	ASSERT_EQ(observable->AddObserver(nullptr, function), nullptr);

	std::vector<std::thread> notifiers;
	for (Int t = 0; t < NOTIFIERS; ++t)
		notifiers.emplace_back([&, t] {
			for (Int i = 0; i < rounds; ++i)
			{
				// Ids start at 1, because a value with id 0 would not be logged and the total
				// would fall short.
				Tagged value(t + 1);
				const ConstDataPtr values[] = {{&_taggedType, &value}};
				DataResult result;
				observable->Notify(result, {values, 1});
				EXPECT_EQ(result._error, nullptr);
			}
		});
	for (std::thread& notifier : notifiers)
		notifier.join();
	ASSERT_TRUE(testkit::WaitUntil([&] {
		std::lock_guard<std::mutex> guard(Tagged::lock);
		// Each notification logs its original and one copy: 3 notifiers with 500 rounds give 3000
		// entries.
		return Int(Tagged::destroyed.size()) == 2 * NOTIFIERS * rounds;
	})) << "every original and every copy is destroyed once";
	EXPECT_EQ(gate.Calls(), NOTIFIERS * rounds);
	std::vector<Int> perNotifier(NOTIFIERS, 0);
	// The order of jobs from different threads is not fixed, so the ids are only counted; id 1
	// goes to index 0.
	for (Int id : gate._ids)
		++perNotifier[size_t(id - 1)];
	// Checked per notifier, because a job lost by one and doubled by another would still give the
	// right total.
	EXPECT_EQ(perNotifier, std::vector<Int>(NOTIFIERS, rounds));

	observable->_intDisconnectAll(nullptr, false);
	ReleaseObjectRef(function);
	ReleaseObjectRef(observable);
	ReleaseObjectRef(owner);
}

} // namespace
} // namespace tarvo::observabletest
