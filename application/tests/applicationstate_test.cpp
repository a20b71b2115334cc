// The application state's transition table and its compare-and-swap between
// threads. The state is never reset, so each test walks its own sequence;
// every test runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>

#include "application.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo
{
namespace
{

// At namespace scope because the Exit replacement must convert to a plain function pointer and so
// cannot capture anything.
std::atomic<int> exits{0};

class ApplicationStateTest : public ::testing::Test
{
protected:
	// Saves the whole run loop table and replaces Exit with a counter, so setting state 2 stops no
	// real loop; the destructor puts the table back.
	ApplicationStateTest() : _savedRunLoop(runLoopTable)
	{
		exits = 0;
		runLoopTable.Exit = [] { exits.fetch_add(1); };
	}
	~ApplicationStateTest() override { runLoopTable = _savedRunLoop; }

	RunLoopTable _savedRunLoop;
};

TEST(ApplicationRegistrationTest, TheExecutablesModuleDependsOnTheCoreThenTheKernelFramework)
{
	const ModuleDependencies dependencies = kernelModule.GetDependencies();
	ASSERT_EQ(dependencies._count, 2);
	EXPECT_EQ(dependencies._ids[0], Id("net.tarvo.core.framework"));
	EXPECT_EQ(dependencies._ids[1], Id("net.tarvo.kernel.framework"));
	// The first dependency resolves to a module of this program, while the second id is only a
	// name that FindModule answers with null.
	EXPECT_NE(kernelModule.FindModule(dependencies._ids[0]), nullptr);
	EXPECT_EQ(kernelModule.FindModule(dependencies._ids[1]), nullptr) << "names no module of this program";
}

TEST(MyApplicationImplTest, TheImplementationHasEightSlotsUnderItsNames)
{
	const InterfaceImplementation& record = GetMyApplicationImplRecord();
	EXPECT_STREQ(record._implementationName, "MyApplicationImpl");
	EXPECT_STREQ(record._configurationKey, "tarvo.Application");
	EXPECT_EQ(record._id, Id("tarvo.Application#1"));
	// An ASSERT, because the loop and the cast below read eight entries and must not run on a
	// record with fewer.
	ASSERT_EQ(record._slotCount, 8);
	for (Int k = 0; k < record._slotCount; ++k)
		EXPECT_EQ(record._methodHashes[k], applicationBinding._methodHashes[k]) << k;
	// The record keeps its functions as an untyped list; viewed as the interface's table, each
	// slot can be compared by name.
	const auto& slots = *reinterpret_cast<const ApplicationTable*>(record._functions);
	EXPECT_EQ(slots.GetApplicationState, &GetApplicationState);
	EXPECT_EQ(slots.SetApplicationState, &SetApplicationState);
	EXPECT_EQ(slots.GetCommandLineArgCount, &GetCommandLineArgCount);
	EXPECT_NE(record._start, nullptr);
	EXPECT_NE(record._stop, nullptr);
}

TEST_F(ApplicationStateTest, TheTableFromStateZeroThroughOneToTwo)
{
	struct Step
	{
		Int32 _requested;
		Bool _changed;
		Int32 _state;
		int _exits;
	};
	// Each row is a request, whether it changes the state, the state afterwards and the Exit calls
	// so far. From 0, the values 3 and -1 are refused and 1 is taken; from 1, only 2 is taken and
	// Exit is called once. State 2 is final, and asking for 2 again does not call Exit again.
	const Step steps[] = {
		{0, false, 0, 0},
		{3, false, 0, 0},
		{-1, false, 0, 0},
		{1, true, 1, 0},
		{1, false, 1, 0},
		{0, false, 1, 0},
		{7, false, 1, 0},
		{2, true, 2, 1},
		{2, false, 2, 1},
		{1, false, 2, 1},
		{0, false, 2, 1},
	};
	ASSERT_EQ(GetApplicationState(), 0);
	for (const Step& step : steps)
	{
		EXPECT_EQ(SetApplicationState(step._requested), step._changed) << step._requested;
		EXPECT_EQ(GetApplicationState(), step._state) << step._requested;
		EXPECT_EQ(exits.load(), step._exits) << "the loop is told to exit before the state changes";
	}
}

TEST_F(ApplicationStateTest, QuittingFromStateZeroTellsTheLoopFirst)
{
	Int32 stateSeenByExit = -1;
	// A static pointer lets the captureless lambda reach the local variable.
	static Int32* seen = &stateSeenByExit;
	runLoopTable.Exit = [] { *seen = GetApplicationState(); };
	EXPECT_TRUE(SetApplicationState(2));
	// A 0 here proves that Exit ran while the old state was still in place; -1 would mean it never
	// ran.
	EXPECT_EQ(stateSeenByExit, 0);
	EXPECT_EQ(GetApplicationState(), 2);
	EXPECT_FALSE(SetApplicationState(1));
}

TEST_F(ApplicationStateTest, RacingRequestsChangeTheStateOncePerStep)
{
	std::atomic<int> kept{0};
	// All threads ask for 1 at once. The compare-and-swap lets one of them move 0 to 1, and the
	// others find the state already changed.
	testkit::RunTogether([&](int) {
		if (SetApplicationState(1))
			kept.fetch_add(1);
	});
	EXPECT_EQ(kept.load(), 1);
	EXPECT_EQ(GetApplicationState(), 1);
	std::atomic<int> quit{0};
	testkit::RunTogether([&](int t) {
		// Odd threads ask for 2 and even ones for 1. A request for 1 is refused in state 1 as well
		// as in state 2, so the single success must be an odd thread's.
		if (SetApplicationState(t % 2 ? 2 : 1))
			quit.fetch_add(1);
	});
	EXPECT_EQ(quit.load(), 1) << "only one 1 -> 2; 1 -> 1 and 2 -> anything are refused";
	EXPECT_EQ(GetApplicationState(), 2);
	// At least one rather than exactly one: Exit is called before the swap, so a thread that then
	// loses the race may have called it too.
	EXPECT_GE(exits.load(), 1);
}

} // namespace
} // namespace tarvo
