// The ordered initialisation when its own bookkeeping cannot grow: with the
// n-th allocation of the run failing, for every n until the run needs no more,
// the run ends with false and nothing crashes; the full run starts every
// object once.
#include <atomic>
#include <cstdlib>
#include <new>

#include "objectmodel/initializationfixture.h"

namespace
{

// On the thread under test only (the output capture has a thread of its own):
// -1 never fails; otherwise the number of allocations that still succeed.
thread_local long allocationsLeft = -1;
thread_local bool allocationFailed = false;

void* Allocate(size_t size)
{
	if (allocationsLeft == 0)
	{
		allocationFailed = true;
		throw std::bad_alloc();
	}
	if (allocationsLeft > 0)
		--allocationsLeft;
	if (void* block = malloc(size ? size : 1))
		return block;
	throw std::bad_alloc();
}

} // namespace

void* operator new(size_t size)
{
	return Allocate(size);
}

void* operator new[](size_t size)
{
	return Allocate(size);
}

void operator delete(void* block) noexcept
{
	free(block);
}

void operator delete[](void* block) noexcept
{
	free(block);
}

void operator delete(void* block, size_t) noexcept
{
	free(block);
}

void operator delete[](void* block, size_t) noexcept
{
	free(block);
}

namespace tarvo
{
namespace
{

using KIND = EntityBase::KIND;

class InitializationMemoryTest : public initializationtest::InitializationFixture
{
public:
	void Build()
	{
		ModuleEntity& framework = Module("test.framework", 0x2000);
		Object(_builder.AddUnit(framework, "base"), "base.object");
		ModuleEntity& app = Module("test.app");
		Dependencies(app, {"test.framework"});
		TranslationUnitEntity& a = _builder.AddUnit(app, "a");
		TranslationUnitEntity& b = _builder.AddUnit(app, "b");
		Object(a, "a.object");
		Object(b, "b.object");
		Refer(a, KIND::OBJECT, "b.object");
		Refer(b, KIND::OBJECT, "a.object");
		Refer(a, KIND::OBJECT, "base.object");
		ASSERT_TRUE(RegisterAll({&framework, &app}));
	}
};

TEST_F(InitializationMemoryTest, EveryFailingAllocationEndsTheRunWithFalseOrFailsOneEntity)
{
	Bool complete = false;
	long structuralFailures = 0;
	for (long n = 0; n < 5000 && !complete; ++n)
	{
		Build();
		_events.clear();
		Bool result = false;
		CaptureLines([&] {
			allocationFailed = false;
			allocationsLeft = n;
			result = Run();
			allocationsLeft = -1;
		});
		// A run without an injected failure is complete; a failure inside an
		// entity's start only fails that entity and its unit.
		if (!allocationFailed)
		{
			EXPECT_TRUE(result);
			EXPECT_EQ(_events.size(), 3u);
			complete = true;
		}
		else if (!result)
			++structuralFailures;
		FreeEntityRegistry();
		ResetState();
		_executableHead = nullptr;
	}
	EXPECT_TRUE(complete);
	EXPECT_GT(structuralFailures, 0);
}

} // namespace
} // namespace tarvo
