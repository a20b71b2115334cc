/*
 * Tests a function object that holds a callable and its invoker, and either calls it in place or,
 * given a queue, puts one job with copies of the callable and arguments there. The callables write
 * to a CallRecord owned by the test and tracked values log their destruction, so calls, copies and
 * lifetimes can be counted afterwards. The invokers are static functions and reach the fixture's
 * type records through the current fixture pointer. InlineJobQueue holds the jobs until RunAll,
 * which lets a test look at the state between the notification and the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "thread/inlinejobqueue.h"
#include "observables/observabletestmodel.h"
#include "tarvo/baseref.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::observabletest
{
namespace
{

// A value that logs its destruction; copies keep the id.
struct Tracked
{
	// Shared by all values, because copies are made and destroyed out of the test's sight. The
	// fixture's constructor empties it, so no entries carry over from an earlier test.
	static inline std::vector<Int> destroyed;

	Int _id = 0;

	Tracked() = default;
	explicit Tracked(Int id) : _id(id) {}
	Tracked(const Tracked&) = default;
	Tracked& operator=(const Tracked&) = default;
	~Tracked()
	{
		// Id 0 marks an untracked value: default-constructed ones leave no entry in the log.
		if (_id)
			destroyed.push_back(_id);
	}
	friend bool operator==(const Tracked& a, const Tracked& b) { return a._id == b._id; }
	UInt Hash() const { return UInt(_id); }
};

// What a callable saw and how often it was destroyed.
struct CallRecord
{
	Int _calls = 0;
	std::vector<const void*> _addresses;
	std::vector<Int> _ids;
	// Counts callables destroyed while they still held the record, so each copy adds one but a
	// moved-from source does not.
	Int _destroyed = 0;
};

// A callable that records into a CallRecord; copies share it.
struct RecordingCallable
{
	CallRecord* _record;

	RecordingCallable(CallRecord* record) : _record(record) {}
	RecordingCallable(const RecordingCallable&) = default;
	// The source loses its record, so its later destruction is not counted. A defaulted move would
	// copy the pointer and count one callable twice.
	RecordingCallable(RecordingCallable&& src) noexcept : _record(std::exchange(src._record, nullptr)) {}
	~RecordingCallable()
	{
		if (_record)
			++_record->_destroyed;
	}
};

// A callable that cannot be copied.
struct MoveOnlyCallable
{
	CallRecord* _record;

	MoveOnlyCallable(CallRecord* record) : _record(record) {}
	MoveOnlyCallable(MoveOnlyCallable&&) = default;
	MoveOnlyCallable(const MoveOnlyCallable&) = delete;
	// Not trivially copyable: its manager refuses copies.
	~MoveOnlyCallable() {}
};

class FunctionBaseTest : public ObservableFixture
{
public:
	FunctionBaseTest()
	{
		// The address of each type record serves as the type's identity in the tests, so the
		// records are members that live as long as the fixture.
		datatypetest::MakeTypedRecord<Tracked>(_trackedType, "test.Tracked");
		datatypetest::MakeTypedRecord<datatypetest::Counted24>(_countedType, "test.Counted24");
		Tracked::destroyed.clear();
	}

	// Records the arguments (Tracked values) and returns the number of calls as flags.
	template <typename CALLABLE>
	static void Record(DataResult& result, DelegateBase& callable, const NotifyArguments& arguments)
	{
		// CALLABLE must be the type that was emplaced in the delegate, since the record is read
		// through it.
		CallRecord* record = callable.GetCallable<CALLABLE>()._record;
		++record->_calls;
		for (Int i = 0; i < arguments._count; ++i)
		{
			record->_addresses.push_back(arguments._values[i]._value);
			// Types are compared by address. Values of another type only have their address
			// recorded and are not cast to Tracked.
			if (arguments._values[i]._type == &_current_()->_trackedType)
				record->_ids.push_back(static_cast<const Tracked*>(arguments._values[i]._value)->_id);
		}
		// The count is taken after the increment, so the first call returns 1 and a result of 0
		// cannot come from here.
		const UInt32 calls = UInt32(record->_calls);
		EXPECT_EQ(result._value.Set(&_current_()->_uint32Type, &calls), nullptr);
	}

	// Takes exactly one Tracked argument.
	static void TypedRecord(DataResult& result, DelegateBase& callable, const NotifyArguments& arguments)
	{
		const DataType* types[] = {&_current_()->_trackedType};
		// On a mismatch the check leaves its error in the result and the callable is not reached.
		if (CheckInvokerArguments(result, arguments, types, 1))
			Record<RecordingCallable>(result, callable, arguments);
	}

	static FunctionBaseTest* _current_() { return static_cast<FunctionBaseTest*>(ObservableFixture::_current); }

	// Without a queue the function object calls directly. Init takes the callable over instead of
	// copying it: the direct-call test counts a single destruction, although the local delegate
	// here is gone by then.
	FunctionBaseObject* MakeFunction(CallRecord& record, JobQueueObject* queue = nullptr)
	{
		FunctionBaseObject* function = NewFunction();
		DelegateBase callable;
		callable.EmplaceCallable(RecordingCallable(&record));
		const ErrorMarker error = queue ? function->Init(&Record<RecordingCallable>, callable, queue) : function->Init(&Record<RecordingCallable>, callable);
		EXPECT_EQ(error, nullptr);
		return function;
	}

	// A counted block standing for a job queue; its last release is counted.
	JobQueueObject* MakeQueue()
	{
		// Only the address and the reference count of this block mean anything; it has no queue
		// behind it. The caller owns the one reference and must drop it and free the memory.
		void* block = systemMethodTable.AllocClear(16, nullptr);
		AddReference(block);
		return static_cast<JobQueueObject*>(block);
	}

	static UInt32 FlagsOf(const DataResult& result)
	{
		// The typed pointer is null when the result holds no UInt32, which then reads as 0.
		const auto* value = static_cast<const UInt32*>(result._value.GetTypedPtr(&_current_()->_uint32Type));
		return value ? *value : 0;
	}

	DataType _trackedType{};
	DataType _countedType{};
};

TEST_F(FunctionBaseTest, DirectCallSeesTheCallersValuesAndReturnsWhatTheInvokerStored)
{
	CallRecord record;
	FunctionBaseObject* function = MakeFunction(record);
	Tracked a(1);
	Tracked b(2);
	const ConstDataPtr values[] = {{&_trackedType, &a}, {&_trackedType, &b}};
	DataResult result;
	function->Execute(result, {values, 2});
	EXPECT_EQ(result._error, nullptr);
	EXPECT_EQ(FlagsOf(result), 1u);
	// Compares addresses, not ids: a copy made on the direct path would have equal ids but fail
	// here.
	EXPECT_EQ(record._addresses, (std::vector<const void*>{&a, &b}));
	ReleaseObjectRef(function);
	EXPECT_EQ(record._destroyed, 1);
}

TEST_F(FunctionBaseTest, ArgumentOfTheWrongTypeIsAnIllegalStateErrorAndNoCall)
{
	// Built by hand because MakeFunction installs the unchecked Record invoker, which would accept
	// any argument type.
	FunctionBaseObject* function = NewFunction();
	CallRecord record;
	DelegateBase callable;
	callable.EmplaceCallable(RecordingCallable(&record));
	ASSERT_EQ(function->Init(&TypedRecord, callable), nullptr);
	UInt32 wrong = 5;
	const ConstDataPtr values[] = {{&_uint32Type, &wrong}};
	DataResult result;
	function->Execute(result, {values, 1});
	ASSERT_NE(result._error, nullptr);
	// The error's class is compared through the method tables, so the error need not be the same
	// object as the class's default one.
	EXPECT_EQ(GetMTable(*result._error)->_class, GetMTable(*static_cast<ErrorInterface* const*>(illegalStateErrorClass.GetValue()))->_class);
	EXPECT_EQ(record._calls, 0);
	ReleaseObjectRef(function);
}

TEST_F(FunctionBaseTest, QueuedCallCopiesEnqueuesOneJobAndReturnsAtOnce)
{
	InlineJobQueue jobs;
	JobQueueObject* queue = MakeQueue();
	CallRecord record;
	FunctionBaseObject* function = MakeFunction(record, queue);
	DataResult result;
	{
		Tracked a(1);
		Tracked b(2);
		const ConstDataPtr values[] = {{&_trackedType, &a}, {&_trackedType, &b}};
		function->Execute(result, {values, 2});
		EXPECT_EQ(record._addresses, std::vector<const void*>{}) << "nothing runs before the queue does";
		ASSERT_EQ(jobs._pending.size(), 1u);
		EXPECT_EQ(jobs._queues[0], queue);
	}
	// The notifier's values are gone; the job has its own.
	Tracked::destroyed.clear();
	// The invoker has not run yet, so there is neither an error nor a value to return.
	EXPECT_EQ(result._error, nullptr);
	EXPECT_TRUE(result._value.IsEmpty());

	JobInterface* job = InlineJobQueue::InterfaceOf(jobs._pending[0]);
	// The same call answers with one word for every question: read as a text pointer for NAME and
	// as a number for FLAGS.
	EXPECT_STREQ(reinterpret_cast<const char*>(job->operations->information(job, JOBINFORMATION::NAME)), "ClosureJob");
	EXPECT_EQ(job->operations->information(job, JOBINFORMATION::FLAGS), 3u);
	EXPECT_EQ(job->operations->information(job, JOBINFORMATION(2)), 0u);

	// Building and queueing may already have destroyed callables, so only the difference across
	// RunAll is checked.
	const Int destroyedBefore = record._destroyed;
	jobs.RunAll();
	EXPECT_EQ(record._calls, 1);
	EXPECT_EQ(record._ids, (std::vector<Int>{1, 2}));
	EXPECT_EQ(Tracked::destroyed, (std::vector<Int>{2, 1})) << "copies go last first";
	EXPECT_EQ(record._destroyed, destroyedBefore + 1) << "the callable copy goes with the job";
	ReleaseObjectRef(function);
	// One step is the test's own reference; those of the function object and the job must both be
	// gone.
	EXPECT_EQ(Count(queue), CountedBlockHeader::COUNT_STEP) << "the function object let its queue go";
	EXPECT_TRUE(DropReference(queue));
	systemMethodTable.Free(queue);
}

TEST_F(FunctionBaseTest, QueuedFailuresQueueNothing)
{
	struct Case
	{
		const char* _name;
		// Allocations that still succeed before one fails: 0 fails the first, 3 lets three through
		// and fails the fourth, and -1 leaves the allocator alone.
		Int _successesBeforeFailure;
		Bool _failingCopy;
		Bool _moveOnly;
		Bool _refused;
		// Expected error class; null: the copy's own error.
		ObjectDeclaration* _errorClass;
	};
	const Case cases[] = {
		{"argument copy", -1, true, false, false, nullptr},
		{"argument arrays", 0, false, false, false, &outOfMemoryErrorClass},
		{"callable copy", -1, false, true, false, &outOfMemoryErrorClass},
		// Two arrays and the boxed copy of the 24-byte value come first.
		{"job allocation", 3, false, false, false, &unknownErrorClass},
		{"enqueue refused", -1, false, false, true, &illegalStateErrorClass},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._name);
		InlineJobQueue jobs;
		jobs._refuse = c._refused;
		JobQueueObject* queue = MakeQueue();
		CallRecord record;
		FunctionBaseObject* function = NewFunction();
		DelegateBase callable;
		if (c._moveOnly)
			callable.EmplaceCallable(MoveOnlyCallable(&record));
		else
			callable.EmplaceCallable(RecordingCallable(&record));
		// The invoker expects a RecordingCallable even when a MoveOnlyCallable is stored. That
		// does no harm because no case runs a job, so the invoker is not entered.
		ASSERT_EQ(function->Init(&Record<RecordingCallable>, callable, queue), nullptr);

		// The value built next carries 9, so copying it fails when 9 is set here; with -1 it
		// copies normally.
		datatypetest::Counted24::failingValue = c._failingCopy ? 9 : -1;
		datatypetest::Counted24 value(9);
		const ConstDataPtr values[] = {{&_countedType, &value}};
		// Armed only now, after the queue and function object exist, so the count covers just the
		// allocations made by Execute.
		if (c._successesBeforeFailure >= 0)
			_allocator.FailAllocationsAfter(c._successesBeforeFailure);
		DataResult result;
		function->Execute(result, {values, 1});
		// Both failure switches are reset before the first ASSERT, which could otherwise leave the
		// test with them still on.
		_allocator.StopFailing();
		datatypetest::Counted24::failingValue = -1;

		ASSERT_NE(result._error, nullptr);
		// With no class given, the result must hold the very error object that the copy returned,
		// passed on unchanged.
		if (c._errorClass)
			EXPECT_EQ(GetMTable(*result._error)->_class, GetMTable(*static_cast<ErrorInterface* const*>(c._errorClass->GetValue()))->_class);
		else
			EXPECT_EQ(result._error, &datatypetest::copyFailure);
		EXPECT_TRUE(jobs._pending.empty());
		EXPECT_EQ(Count(value._block), CountedBlockHeader::COUNT_STEP) << "no copy of the argument is left";
		EXPECT_EQ(record._calls, 0);
		ReleaseObjectRef(function);
		// True means this was the last reference, so the failed call left none on the queue.
		EXPECT_TRUE(DropReference(queue));
		systemMethodTable.Free(queue);
	}
}

TEST_F(FunctionBaseTest, OwnerAndObserverAreNullUntilSetAndAfterTheyDied)
{
	CallRecord record;
	FunctionBaseObject* function = MakeFunction(record);
	EXPECT_EQ(function->GetOwner(), nullptr);
	EXPECT_EQ(function->GetObserver(), nullptr);
	EXPECT_EQ(function->GetObserverPointer(), nullptr);

	ObserverObject* owner = NewObserverObject();
	ObserverObject* observer = NewObserverObject();
	function->Set(owner, observer);
	// GetObserver and GetOwner return a counted reference that the caller must release. Keeping
	// one would hold the object alive and spoil the null checks below.
	ObserverObject* strong = function->GetObserver();
	EXPECT_EQ(strong, observer);
	ReleaseObjectRef(strong);
	strong = function->GetOwner();
	EXPECT_EQ(strong, owner);
	ReleaseObjectRef(strong);

	// These are the last strong references. The function object does not keep its owner or
	// observer alive, so both getters give null afterwards.
	ReleaseObjectRef(observer);
	ReleaseObjectRef(owner);
	EXPECT_EQ(function->GetObserver(), nullptr);
	EXPECT_EQ(function->GetOwner(), nullptr);
	// Only the address is compared; the object is dead and must not be read through it.
	EXPECT_EQ(function->GetObserverPointer(), observer) << "the address outlives the object";
	ReleaseObjectRef(function);
}

TEST_F(FunctionBaseTest, SecondInitReplacesTheCallableAndItsFirstFormDropsTheQueue)
{
	JobQueueObject* queue = MakeQueue();
	CallRecord first;
	CallRecord second;
	FunctionBaseObject* function = MakeFunction(first, queue);
	// Two steps: one reference held by the test and one by the function object.
	EXPECT_EQ(Count(queue), 2 * CountedBlockHeader::COUNT_STEP);
	DelegateBase callable;
	callable.EmplaceCallable(RecordingCallable(&second));
	const Int destroyedBefore = first._destroyed;
	ASSERT_EQ(function->Init(&Record<RecordingCallable>, callable), nullptr);
	// The old callable goes during the second Init, not when the function object is released.
	EXPECT_EQ(first._destroyed, destroyedBefore + 1);
	EXPECT_EQ(Count(queue), CountedBlockHeader::COUNT_STEP);

	DataResult result;
	function->Execute(result, {});
	EXPECT_EQ(second._calls, 1) << "direct again";
	EXPECT_EQ(first._calls, 0);
	ReleaseObjectRef(function);
	EXPECT_TRUE(DropReference(queue));
	systemMethodTable.Free(queue);
}

TEST_F(FunctionBaseTest, CopyingAFunctionObjectIsNotImplemented)
{
	CallRecord record;
	FunctionBaseObject* function = MakeFunction(record);
	// The capture must start before the clone, whose message goes to standard output, and it ends
	// before the checks so that their own output is not swallowed.
	testkit::StdoutCapture capture;
	const CreatedObject copy = CloneObject(function);
	const std::string text = capture.Finish();
	EXPECT_EQ(copy._object, nullptr);
	ASSERT_NE(copy._error, nullptr);
	EXPECT_EQ(GetMTable(*copy._error)->_class,
		GetMTable(*static_cast<ErrorInterface* const*>(functionNotImplementedErrorClass.GetValue()))->_class);
	EXPECT_NE(text.find("Component tarvo.FunctionBaseClass has members, but CopyFrom is not implemented!"), std::string::npos) << text;
	EXPECT_NE(text.find("Stop"), std::string::npos) << text;
	ReleaseObjectRef(function);
}

} // namespace
} // namespace tarvo::observabletest
