// Class records used from many threads: one build for concurrent finalisers,
// an object whose references go on all threads at once, a singleton handed
// out and released on all threads at once, and the references that objects
// made and released on many threads hold on their class, also while the
// class's own last reference goes and after the threads that made them end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "objectmodel/classfixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::classtest
{
namespace
{

std::atomic<Int> fills{0};

// Fills the array with new objects of the class; each failed creation counts.
template <size_t COUNT>
void CreateInto(ClassImpl* cls, void* (&objects)[COUNT], std::atomic<int>& failures)
{
	for (void*& object : objects)
	{
		Result<void*> created{};
		ClassImpl::Create(created, cls);
		if (created._error)
			failures.fetch_add(1);
		object = created._value;
	}
}

// Watches the frees of one class record: how often it went, and whether an
// instance of it was still being destroyed after it went.
struct ClassFreeWatch
{
	static inline std::atomic<const void*> watched{nullptr};
	static inline std::atomic<int> frees{0};
	static inline std::atomic<int> instancesAfterFree{0};
	static inline Int (*savedFreeObject)(void*, void (*)(void*)) = nullptr;

	ClassFreeWatch()
	{
		savedFreeObject = systemMethodTable.FreeObject;
		systemMethodTable.FreeObject = &FreeObject;
	}
	~ClassFreeWatch() { systemMethodTable.FreeObject = savedFreeObject; }

	static void Watch(const ClassImpl* cls)
	{
		watched.store(cls);
		frees.store(0);
		instancesAfterFree.store(0);
	}

	static Int FreeObject(void* object, void (*destructor)(void*))
	{
		if (object == watched.load())
			frees.fetch_add(1);
		return savedFreeObject(object, destructor);
	}

	// The free callback of the watched class's component.
	static void CheckClassAlive(void*)
	{
		if (frees.load() != 0)
			instancesAfterFree.fetch_add(1);
	}
};

class ClassConcurrencyTest : public ClassFixture
{
protected:
	// A finalised class of the one component, watched from now on.
	ClassImpl* NewWatchedClass(const char* id, ComponentDefinition& component)
	{
		ClassImpl* cls = NewClass(id);
		EXPECT_EQ(ClassImpl::AddComponent(cls, &component)._error, nullptr);
		EXPECT_EQ(ClassImpl::Finalize(cls), nullptr);
		ClassFreeWatch::Watch(cls);
		return cls;
	}

	// Twenty rounds of a new class with the one component: all threads take
	// the step on it together; every step must succeed and the component's
	// fill must run once.
	template <typename STEP>
	void RaceOnNewClasses(ComponentDefinition& component, const char* id, STEP step)
	{
		for (int round = 0; round < 20; ++round)
		{
			ClassImpl* cls = NewClass(id);
			ASSERT_EQ(ClassImpl::AddComponent(cls, &component)._error, nullptr);
			fills.store(0);
			std::atomic<int> failures{0};
			testkit::RunTogether([&](int) {
				if (!step(cls))
					failures.fetch_add(1);
			});
			EXPECT_EQ(failures.load(), 0);
			EXPECT_EQ(fills.load(), 1);
			ReleaseClassRef(cls);
		}
	}
};

Bool CountingFill(ClassImpl* cls, ComponentInfo* info)
{
	fills.fetch_add(1);
	return FillComponentMethodTable(cls, info);
}

TEST_F(ClassConcurrencyTest, EightThreadsFinalizingOneClassAllSucceedAndTheBuildRunsOnce)
{
	ComponentDefinition& a = Component<'A'>(8);
	a._callbacks[COMPONENTCALLBACK::FILL] = reinterpret_cast<MethodSlot>(&CountingFill);
	RaceOnNewClasses(a, "test.Shared", [](ClassImpl* cls) {
		return !ClassImpl::Finalize(cls) && ClassImpl::IsFinalized(cls) && cls->_instanceSize == 16;
	});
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

// A component with data and no callbacks: its instances can be made and
// dropped on many threads without touching the shared event list.
ComponentDefinition& Quiet(ComponentDefinition& component)
{
	for (Int callback : {COMPONENTCALLBACK::CONSTRUCT, COMPONENTCALLBACK::DESTRUCT, COMPONENTCALLBACK::INIT, COMPONENTCALLBACK::FREE,
			 COMPONENTCALLBACK::COPY})
		component._callbacks[callback] = nullptr;
	return component;
}

// A build slow enough that the other threads arrive while it runs.
Bool SlowCountingFill(ClassImpl* cls, ComponentInfo* info)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(2));
	return CountingFill(cls, info);
}

// Creating from a class nobody has finalised yet: every thread's Create waits
// for the one build and makes its object with the finished layout, and finds
// the class finalised, also when its component has no init and creation
// takes the short way.
TEST_F(ClassConcurrencyTest, EightThreadsCreatingFromAnOpenClassAllWaitForTheOneBuild)
{
	ComponentDefinition& withInit = Quiet(Component<'A'>(8));
	withInit._callbacks[COMPONENTCALLBACK::INIT] = reinterpret_cast<MethodSlot>(+[](void*) -> ErrorMarker { return nullptr; });
	ComponentDefinition& withoutInit = Quiet(Component<'B'>(8));
	for (ComponentDefinition* component : {&withInit, &withoutInit})
	{
		component->_callbacks[COMPONENTCALLBACK::FILL] = reinterpret_cast<MethodSlot>(&SlowCountingFill);
		RaceOnNewClasses(*component, "test.Open", [component](ClassImpl* cls) {
			Result<void*> object{};
			ClassImpl::Create(object, cls);
			if (object._error || !object._value || !ClassImpl::IsFinalized(cls))
			{
				if (object._value)
					ReleaseObjectRef(object._value);
				return false;
			}
			const ComponentInfo* info = TryFindInterfaceEntry(GetMTable(object._value), component);
			const bool laidOut =
				cls->_instanceSize == 16 && info && *reinterpret_cast<void**>(static_cast<char*>(object._value) + info->_offset) == object._value;
			ReleaseObjectRef(object._value);
			return laidOut;
		});
	}
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// Seven threads create objects and release them, partly their own and
// partly ones another thread made, while the eighth reads the class's count:
// it never falls below the references the test holds, never exceeds what
// the live objects can hold, and comes back to them when all are released.
TEST_F(ClassConcurrencyTest, TheInstanceCountReadWhileThreadsCreateAndReleaseNeverGoesNegativeAndEndsAtZero)
{
	constexpr int KEPT = 4;
	constexpr int WORKERS = testkit::RACE_THREADS - 1;
	ComponentDefinition& a = Quiet(Component<'A'>(8));
	ClassImpl* cls = NewClass("test.Counted");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	const Int held = CountOf(cls);
	const Int liveBefore = _memory.GetLiveBlockCount();
	// One slot per worker through which it hands an object to the next.
	std::atomic<void*> handOver[WORKERS] = {};
	std::atomic<int> working{WORKERS};
	std::atomic<int> failures{0};
	Int lowest = held;
	Int highest = held;
	testkit::RunTogether([&](int t) {
		if (t == 0)
		{
			while (working.load() > 0)
			{
				const Int count = CountOf(cls);
				lowest = std::min(lowest, count);
				highest = std::max(highest, count);
			}
			return;
		}
		const int worker = t - 1;
		for (int round = 0; round < 2000; ++round)
		{
			void* objects[KEPT];
			CreateInto(cls, objects, failures);
			for (int i = 1; i < KEPT; ++i)
				if (objects[i])
					ReleaseObjectRef(objects[i]);
			if (void* other = handOver[(worker + 1) % WORKERS].exchange(objects[0]))
				ReleaseObjectRef(other);
		}
		working.fetch_sub(1);
	});
	for (std::atomic<void*>& slot : handOver)
		if (void* object = slot.exchange(nullptr))
			ReleaseObjectRef(object);
	EXPECT_EQ(failures.load(), 0);
	EXPECT_GE(lowest, held);
	EXPECT_LE(highest, held + Int(WORKERS * (KEPT + 1) * CountedBlockHeader::COUNT_STEP));
	EXPECT_EQ(CountOf(cls), held);
	EXPECT_EQ(_memory.GetLiveBlockCount(), liveBefore);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// The test drops its class reference while every thread still holds objects
// of the class: whichever object goes last frees the class, exactly once.
TEST_F(ClassConcurrencyTest, TheLastObjectReleasedOnAnyThreadFreesItsClass)
{
	ComponentDefinition& a = Quiet(Component<'A'>(8));
	const Int liveBefore = _memory.GetLiveBlockCount();
	for (int round = 0; round < 100; ++round)
	{
		ClassImpl* cls = NewClass("test.Dropped");
		ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
		ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
		std::atomic<int> holding{0};
		std::atomic<int> failures{0};
		testkit::RunTogether([&](int) {
			void* objects[8];
			CreateInto(cls, objects, failures);
			if (holding.fetch_add(1) + 1 == testkit::RACE_THREADS)
				ReleaseClassRef(cls);
			while (holding.load() < testkit::RACE_THREADS)
				std::this_thread::yield();
			for (void* object : objects)
				if (object)
					ReleaseObjectRef(object);
		});
		ASSERT_EQ(failures.load(), 0);
		ASSERT_EQ(_memory.GetLiveBlockCount(), liveBefore) << "round " << round;
	}
}

// A quiet component whose instances check, as they go, that their class is
// still there.
ComponentDefinition& Watched(ComponentDefinition& component)
{
	Quiet(component)._callbacks[COMPONENTCALLBACK::FREE] = reinterpret_cast<MethodSlot>(&ClassFreeWatch::CheckClassAlive);
	return component;
}

// Every thread keeps making objects of the class and releasing them, partly
// ones another thread made, while one of them drops the class's last own
// reference: the class goes exactly once, after its last object.
TEST_F(ClassConcurrencyTest, TheClassDroppedWhileThreadsKeepCreatingGoesOnceAfterItsLastObject)
{
	ComponentDefinition& a = Watched(Component<'A'>(8));
	ClassFreeWatch watch;
	const Int liveBefore = _memory.GetLiveBlockCount();
	for (int round = 0; round < 50; ++round)
	{
		ClassImpl* cls = NewWatchedClass("test.Dropped", a);
		// The threads reach the class through an object each holds.
		void* first[testkit::RACE_THREADS];
		std::atomic<int> failures{0};
		CreateInto(cls, first, failures);
		ASSERT_EQ(failures.load(), 0);
		std::atomic<void*> handOver[testkit::RACE_THREADS] = {};
		testkit::RunTogether([&](int t) {
			ClassImpl* const borrowed = ClassImpl::Of(first[t]);
			for (int i = 0; i < 400; ++i)
			{
				if (t == 0 && i == 200)
					ReleaseClassRef(cls);
				void* made[1];
				CreateInto(borrowed, made, failures);
				if (void* other = handOver[(t + 1) % testkit::RACE_THREADS].exchange(made[0]))
					ReleaseObjectRef(other);
			}
			ReleaseObjectRef(first[t]);
		});
		EXPECT_EQ(ClassFreeWatch::frees.load(), 0) << "objects still hold the class";
		for (std::atomic<void*>& slot : handOver)
			if (void* object = slot.exchange(nullptr))
				ReleaseObjectRef(object);
		ASSERT_EQ(failures.load(), 0);
		ASSERT_EQ(ClassFreeWatch::frees.load(), 1) << "round " << round;
		ASSERT_EQ(ClassFreeWatch::instancesAfterFree.load(), 0) << "round " << round;
		ASSERT_EQ(_memory.GetLiveBlockCount(), liveBefore) << "round " << round;
	}
}

// The steps of two threads one at a time: the class's own last reference
// goes, and before its thread folds, another takes a reference through an
// object, releases the objects and drops the reference. That drop is no last
// one: the class stays until the fold, which finds no objects and frees it,
// once.
TEST_F(ClassConcurrencyTest, AReferenceTakenThroughAnObjectBeforeTheFoldIsNoLastOne)
{
	ComponentDefinition& a = Watched(Component<'A'>(8));
	ClassFreeWatch watch;
	ClassImpl* cls = NewWatchedClass("test.Late", a);
	void* made[2];
	std::atomic<int> failures{0};
	CreateInto(cls, made, failures);
	ASSERT_EQ(failures.load(), 0);
	ASSERT_TRUE(DropReferenceLeaving(cls, CLASS_FOLD_GUARD));
	EXPECT_EQ(CountOf(cls), 16) << "the objects hold the class";
	AddReference(ClassImpl::Of(made[0]));
	ReleaseObjectRef(made[0]);
	ReleaseObjectRef(made[1]);
	ReleaseClassRef(cls);
	EXPECT_EQ(ClassFreeWatch::frees.load(), 0);
	classInterfaceTable.Free(cls);
	EXPECT_EQ(ClassFreeWatch::frees.load(), 1);
	EXPECT_EQ(ClassFreeWatch::instancesAfterFree.load(), 0);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// Objects made on a thread that has ended, released on others that end too:
// the class's count stays exact, and the last object frees the class.
TEST_F(ClassConcurrencyTest, ObjectsOfEndedThreadsAreCountedExactlyAndTheLastFreesTheClass)
{
	ComponentDefinition& a = Watched(Component<'A'>(8));
	ClassFreeWatch watch;
	ClassImpl* cls = NewWatchedClass("test.Ended", a);
	const Int held = CountOf(cls);
	void* made[3];
	std::atomic<int> failures{0};
	std::thread([&] { CreateInto(cls, made, failures); }).join();
	ASSERT_EQ(failures.load(), 0);
	EXPECT_EQ(CountOf(cls), held + 24);
	std::thread([&] { ReleaseObjectRef(made[0]); }).join();
	EXPECT_EQ(CountOf(cls), held + 16);
	ReleaseClassRef(cls);
	EXPECT_EQ(CountOf(cls), 16) << "the objects hold the class";
	std::thread([&] { ReleaseObjectRef(made[1]); }).join();
	EXPECT_EQ(CountOf(cls), 8);
	EXPECT_EQ(ClassFreeWatch::frees.load(), 0);
	ReleaseObjectRef(made[2]);
	EXPECT_EQ(ClassFreeWatch::frees.load(), 1);
	EXPECT_EQ(ClassFreeWatch::instancesAfterFree.load(), 0);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

// More threads than there are per-thread parts hold objects at once, so some
// count in the shared part. The class's own reference goes while they live;
// each thread then releases one object its neighbour made, and this thread
// the rest: the count read at rest holds every object, and the last release
// frees the class, once.
TEST_F(ClassConcurrencyTest, ObjectsOfMoreThreadsThanPartsAreCountedAndTheLastFreesTheClass)
{
	constexpr int THREADS = int(InstanceCounts::SLOTS) + 4;
	ComponentDefinition& a = Watched(Component<'A'>(8));
	ClassFreeWatch watch;
	const Int liveBefore = _memory.GetLiveBlockCount();
	for (int round = 0; round < 10; ++round)
	{
		ClassImpl* cls = NewWatchedClass("test.Many", a);
		const Int held = CountOf(cls);
		void* objects[THREADS][2] = {};
		std::atomic<int> made{0};
		std::atomic<bool> dropped{false};
		std::atomic<int> failures{0};
		Int countWithAll = 0;
		testkit::RunTogether(
			[&](int t) {
				CreateInto(cls, objects[t], failures);
				made.fetch_add(1);
				while (made.load() < THREADS)
					std::this_thread::yield();
				if (t == 0)
				{
					countWithAll = CountOf(cls);
					ReleaseClassRef(cls);
					dropped.store(true);
				}
				while (!dropped.load())
					std::this_thread::yield();
				if (void* object = objects[(t + 1) % THREADS][0])
					ReleaseObjectRef(object);
			},
			THREADS);
		ASSERT_EQ(failures.load(), 0);
		EXPECT_EQ(countWithAll, held + 2 * THREADS * Int(CountedBlockHeader::COUNT_STEP));
		EXPECT_EQ(ClassFreeWatch::frees.load(), 0) << "objects still hold the class";
		for (auto& pair : objects)
			if (pair[1])
				ReleaseObjectRef(pair[1]);
		ASSERT_EQ(ClassFreeWatch::frees.load(), 1) << "round " << round;
		ASSERT_EQ(ClassFreeWatch::instancesAfterFree.load(), 0) << "round " << round;
		ASSERT_EQ(_memory.GetLiveBlockCount(), liveBefore) << "round " << round;
	}
}

} // namespace
} // namespace tarvo::classtest
