// Class records used from many threads: one build for concurrent finalisers,
// an object whose references go on all threads at once, a singleton
// handed out and released on all threads at once, and the references that
// objects made and released on many threads hold on their class.
#include <atomic>
#include <thread>

#include "objectmodel/classfixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::classtest
{
namespace
{

class ClassConcurrencyTest : public ClassFixture
{
protected:
	// A finalised class whose one component has data but no callbacks, so
	// that its objects can be made on any thread.
	ClassImpl* QuietClass(const char* id)
	{
		ComponentDefinition& quiet = Component<'Q'>(8);
		for (MethodSlot& callback : quiet._callbacks)
			callback = nullptr;
		ClassImpl* cls = NewClass(id);
		EXPECT_EQ(ClassImpl::AddComponent(cls, &quiet)._error, nullptr);
		EXPECT_EQ(ClassImpl::Finalize(cls), nullptr);
		return cls;
	}

	static void* NewObject(ClassImpl* cls)
	{
		Result<void*> object{};
		ClassImpl::Create(object, cls);
		return object._error ? nullptr : object._value;
	}
};

// Creates an object of the class and hands it to the next thread, releasing
// what that thread handed over: objects are released on other threads than
// the ones that made them.
void CreateAndPassOn(ClassImpl* cls, std::atomic<void*>* handOver, int thread, int threads, std::atomic<int>& failures)
{
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	if (object._error || !object._value)
	{
		failures.fetch_add(1);
		return;
	}
	if (void* previous = handOver[(thread + 1) % threads].exchange(object._value))
		ReleaseObjectRef(previous);
}

std::atomic<Int> fills{0};

Bool CountingFill(ClassImpl* cls, ComponentInfo* info)
{
	fills.fetch_add(1);
	return FillComponentMethodTable(cls, info);
}

TEST_F(ClassConcurrencyTest, EightThreadsFinalizingOneClassAllSucceedAndTheBuildRunsOnce)
{
	ComponentDefinition& a = Component<'A'>(8);
	a._callbacks[COMPONENTCALLBACK::FILL] = reinterpret_cast<MethodSlot>(&CountingFill);
	for (int round = 0; round < 20; ++round)
	{
		ClassImpl* cls = NewClass("test.Shared");
		ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
		fills.store(0);
		std::atomic<int> failures{0};
		testkit::RunTogether([&](int) {
			if (ClassImpl::Finalize(cls) || !ClassImpl::IsFinalized(cls) || cls->_instanceSize != 16)
				failures.fetch_add(1);
		});
		EXPECT_EQ(failures.load(), 0);
		EXPECT_EQ(fills.load(), 1);
		ReleaseClassRef(cls);
	}
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// Every thread drops one reference of a shared object: it is destroyed
// exactly once, by whichever release comes last.
TEST_F(ClassConcurrencyTest, ReferencesReleasedOnAllThreadsDestroyTheObjectOnce)
{
	ComponentDefinition& a = Component<'A'>(8);
	ClassImpl* cls = NewClass("test.Shared");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	const Int classCount = CountOf(cls);
	const Int liveBefore = _memory.GetLiveBlockCount();
	for (int round = 0; round < 200; ++round)
	{
		Result<void*> object{};
		ClassImpl::Create(object, cls);
		ASSERT_EQ(object._error, nullptr);
		for (int i = 1; i < testkit::RACE_THREADS; ++i)
			AddReference(object._value);
		events.clear();
		testkit::RunTogether([&](int) { ReleaseObjectRef(object._value); });
		ASSERT_EQ(events, (std::vector<std::string>{"free A", "destruct A"}));
	}
	EXPECT_EQ(CountOf(cls), classCount);
	EXPECT_EQ(_memory.GetLiveBlockCount(), liveBefore);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// Every thread creates and releases the singleton many times: it is never
// destroyed, and the class's count comes back to where it was.
TEST_F(ClassConcurrencyTest, ConcurrentCreateAndLastReleaseOfASingletonKeepItAndTheClassCount)
{
	ComponentDefinition& a = Component<'A'>(8);
	ClassImpl* cls = NewClass("test.Single", CLASSKIND::SINGLETON);
	ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	void* const singleton = cls->_singleton;
	const Int classCount = CountOf(cls);
	std::atomic<int> wrong{0};
	testkit::RunTogether([&](int) {
		for (int i = 0; i < 2000; ++i)
		{
			Result<void*> object{};
			ClassImpl::Create(object, cls);
			if (object._error || object._value != singleton)
				wrong.fetch_add(1);
			else
				ReleaseObjectRef(object._value);
		}
	});
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_EQ(cls->_singleton, singleton);
	EXPECT_EQ(CountOf(singleton), 0);
	EXPECT_EQ(CountOf(cls), classCount);
	events.clear();
	ReleaseClassRef(cls);
	EXPECT_EQ(events, (std::vector<std::string>{"free A", "destruct A"}));
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// The class's count as callers read it while seven threads make and release
// objects across threads: never below the class's own references, and back
// to them at the end.
TEST_F(ClassConcurrencyTest, TheClassCountReadDuringCreationsOnEightThreadsNeverFallsBelowItsOwnAndEndsThere)
{
	ClassImpl* cls = QuietClass("test.Counted");
	const Int classCount = CountOf(cls);
	ASSERT_EQ(classCount, 8);
	constexpr int MAKERS = testkit::RACE_THREADS - 1;
	std::atomic<void*> handOver[MAKERS] = {};
	std::atomic<int> failures{0};
	std::atomic<int> makersDone{0};
	std::atomic<Int> lowest{classCount};
	testkit::RunTogether([&](int thread) {
		if (thread == MAKERS)
		{
			while (makersDone.load() < MAKERS)
				lowest.store(std::min(lowest.load(), CountOf(cls)));
			return;
		}
		for (int i = 0; i < 3000; ++i)
			CreateAndPassOn(cls, handOver, thread, MAKERS, failures);
		makersDone.fetch_add(1);
	});
	for (std::atomic<void*>& left : handOver)
		if (void* object = left.exchange(nullptr))
			ReleaseObjectRef(object);
	EXPECT_EQ(failures.load(), 0);
	EXPECT_EQ(lowest.load(), classCount);
	EXPECT_EQ(CountOf(cls), classCount);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// The class's last own reference goes while its objects live, one made here
// and released on another thread, one the other way round: the objects keep
// the class, and the last of them takes it along.
TEST_F(ClassConcurrencyTest, ObjectsMadeAndReleasedOnDifferentThreadsKeepTheClassUntilTheLastGoes)
{
	ClassImpl* cls = QuietClass("test.Kept");
	void* here = NewObject(cls);
	void* there = nullptr;
	std::thread([&] { there = NewObject(cls); }).join();
	ASSERT_NE(here, nullptr);
	ASSERT_NE(there, nullptr);
	EXPECT_EQ(CountOf(cls), 24);
	ReleaseClassRef(cls);
	EXPECT_EQ(CountOf(cls), 16) << "the objects hold the class";
	std::thread([&] { ReleaseObjectRef(here); }).join();
	EXPECT_EQ(CountOf(cls), 8);
	EXPECT_EQ(ClassImpl::Of(there), cls);
	const Int liveWithClass = _memory.GetLiveBlockCount();
	ReleaseObjectRef(there);
	EXPECT_LT(_memory.GetLiveBlockCount(), liveWithClass - 1) << "the object and its class went";
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// The class's own reference goes while eight threads keep making and
// releasing its objects from one each of them holds: it is destroyed once,
// with the last object.
TEST_F(ClassConcurrencyTest, TheLastOwnReferenceReleasedDuringCreationsOnEightThreadsFreesTheClassOnceAtTheEnd)
{
	for (int round = 0; round < 20; ++round)
	{
		ClassImpl* cls = QuietClass("test.Dropped");
		void* held[testkit::RACE_THREADS];
		for (void*& object : held)
			ASSERT_NE(object = NewObject(cls), nullptr);
		std::atomic<void*> handOver[testkit::RACE_THREADS] = {};
		std::atomic<int> failures{0};
		testkit::RunTogether([&](int thread) {
			ClassImpl* const borrowed = ClassImpl::Of(held[thread]);
			for (int i = 0; i < 300; ++i)
			{
				if (thread == 0 && i == 100)
					ReleaseClassRef(cls);
				CreateAndPassOn(borrowed, handOver, thread, testkit::RACE_THREADS, failures);
			}
			if (void* object = handOver[thread].exchange(nullptr))
				ReleaseObjectRef(object);
		});
		EXPECT_EQ(failures.load(), 0);
		for (std::atomic<void*>& left : handOver)
			if (void* object = left.exchange(nullptr))
				ReleaseObjectRef(object);
		EXPECT_EQ(CountOf(cls), 8 * testkit::RACE_THREADS) << "round " << round;
		for (void* object : held)
			ReleaseObjectRef(object);
		ASSERT_EQ(_memory.GetLiveBlockCount(), 0) << "round " << round;
	}
}

} // namespace
} // namespace tarvo::classtest
