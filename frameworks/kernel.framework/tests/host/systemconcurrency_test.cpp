// The system functions under threads that really race: kept lines read while
// they are written, hand-overs sharing one ring, and the error hook replaced
// while hand-overs run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "implementation/host/systemfunctions.h"
#include "host/systemoutputtestsupport.h"
#include "host/systemtestsupport.h"
#include "tarvo/debugoutput.h"
#include "tarvo/delegatebase.h"
#include "tarvo/errorbase.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo
{
namespace
{

using testkit::RACE_THREADS;
using testkit::RunTogether;
using test::TestErrorObject;

TEST(SystemConcurrencyTest, KeptLinesAreReadWhileWritersPassTheSecondBlock)
{
	SetConsoleOutputDisabled(true);
	std::atomic<Bool> writing{true};
	std::atomic<Int> badReads{0};
	std::thread reader([&] {
		while (writing.load())
		{
			Int count = 0;
			// Asked only for the count; the line itself is ignored.
			System::GetCriticalLine(0, &count);
			// Walks back from the newest line, where the writers are busy, over at most 63 lines:
			// a count of 100 reads 99 down to 37, a count of 10 reads 9 down to 0.
			for (Int index = count - 1; index >= 0 && index > count - 64; --index)
			{
				const char* text = System::GetCriticalLine(index, nullptr);
				if (!text || text[0] != '[' || std::string(text).find("CRITICAL: writer") == std::string::npos)
					badReads.fetch_add(1);
			}
		}
	});
	// If lines were no longer kept, the writers would loop for ever; the deadline turns that into
	// a failed count below.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	RunTogether([&](int t) {
		const std::string line = "CRITICAL: writer " + std::to_string(t) + "\n";
		// Each thread looks at the count before it writes, so several may pass the check together
		// and the total may end above 1300.
		while (test::GetKeptCount() < 1300 && std::chrono::steady_clock::now() < deadline)
			System::WriteOutput(line.c_str());
	});
	writing.store(false);
	// The reader is joined before badReads is checked, so no late read is missed.
	reader.join();
	SetConsoleOutputDisabled(false);
	EXPECT_GE(test::GetKeptCount(), 1300);
	EXPECT_EQ(badReads.load(), 0);
}

TEST(SystemConcurrencyTest, HandOversShareTheRingOfThreadsWithoutAContext)
{
	test::HandOverFixture fixture(true);
	systemServiceHooks.GetCurrentErrorRing = [] { return &GetSharedErrorRing(); };
	std::vector<TestErrorObject> errors(RACE_THREADS);
	RunTogether([&](int t) {
		for (int i = 0; i < 2000; ++i)
		{
			ErrorInterface* reference = errors[size_t(t)].Get();
			const ErrorMarker marker = System::HandOverErrorCopy(&reference);
			EXPECT_NE(marker, nullptr);
		}
	});
	ErrorRing& ring = GetSharedErrorRing();
	EXPECT_EQ(ring._count.load(), ErrorRing::CAPACITY);
	// Rests on RACE_THREADS times 2000 being a multiple of the capacity; take care when changing
	// either number.
	EXPECT_EQ(ring._writeIndex.load() % ErrorRing::CAPACITY, 0u);
	UInt held = 0;
	// References count in steps of 8, and the first 8 belong to the error object itself: a count
	// of 24 means 2 references held by the ring. Summed over all objects this must equal the
	// slots, so each overwritten entry was released exactly once.
	for (TestErrorObject& error : errors)
		held += (error.GetCount() - 8) / 8;
	EXPECT_EQ(held, UInt(ErrorRing::CAPACITY));
	EXPECT_TRUE(fixture._freed.empty());
	// The ring is shared and outlives the errors vector, so its references are given back and the
	// slots emptied before the objects go.
	for (ErrorInterface*& slot : ring._slots)
	{
		ReleaseObjectRef(slot);
		slot = nullptr;
	}
	ring._count.store(0);
	ring._writeIndex.store(0);
}

// One hook generation: called only while alive.
struct HookState
{
	std::atomic<Bool> alive{false};
};

std::atomic<Int> deadHookCalls{0};

// The state is alive from the moment the hook is moved to its new holder until it is destroyed
// there.
UInt ManageHook(DelegateBase* self, DelegateBase* /*other*/, Int operation)
{
	auto* state = static_cast<HookState*>(self->_payload[0]);
	if (operation == DelegateBase::OPERATION::MOVE)
		state->alive.store(true);
	if (operation == DelegateBase::OPERATION::DESTROY)
		state->alive.store(false);
	return 1;
}

void InvokeHook(void* data, ErrorInterface*)
{
	if (!static_cast<HookState*>(data)->alive.load())
		deadHookCalls.fetch_add(1);
}

TEST(SystemConcurrencyTest, HookReplacedWhileHandOversRunIsNeverCalledDestroyed)
{
	test::HandOverFixture fixture(false);
	TestErrorObject shared;
	test::BoundDeclaration nullptrClass(nullptrErrorClass, shared.Get());
	deadHookCalls = 0;
	constexpr int CHANGES = 500;
	// All states live until the end of the test, so a call to a hook already destroyed finds a
	// readable state with alive false and is counted, instead of touching freed memory.
	std::vector<std::unique_ptr<HookState>> states;
	for (int i = 0; i < CHANGES; ++i)
		states.push_back(std::make_unique<HookState>());
	std::atomic<Bool> changing{true};
	RunTogether([&](int t) {
		if (t == 0)
		{
			for (int i = 0; i < CHANGES; ++i)
			{
				DelegateBase hook;
				hook._payload[0] = states[size_t(i)].get();
				hook._payload[1] = reinterpret_cast<void*>(&InvokeHook);
				hook._manager = &ManageHook;
				System::SetErrorHook(&hook);
				// After changes 0, 3, 6 and so on the hook is cleared, so setting is tried both
				// over an existing hook and over none.
				if (i % 3 == 0)
					System::ClearErrorHook();
			}
			changing.store(false);
			return;
		}
		// The other threads hand over errors for as long as thread 0 makes changes; only its final
		// store ends them.
		while (changing.load())
		{
			ErrorInterface* reference = shared.Get();
			System::HandOverErrorCopy(&reference);
		}
	});
	// The last change, 499, is not divisible by 3 and leaves its hook set; it has to go before the
	// states it points to.
	System::ClearErrorHook();
	EXPECT_EQ(deadHookCalls.load(), 0);
}

} // namespace
} // namespace tarvo
