// Class records used from many threads: one build for concurrent finalisers,
// an object whose references go on all threads at once, and a singleton
// handed out and released on all threads at once.
#include <atomic>

#include "objectmodel/classfixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::classtest
{
namespace
{

class ClassConcurrencyTest : public ClassFixture
{
};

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

} // namespace
} // namespace tarvo::classtest
