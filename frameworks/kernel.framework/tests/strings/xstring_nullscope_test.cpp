// Operations that cannot return their error report it as a stop, except
// inside the null-allocator scope, where failing allocations are expected.
#include "memory/memorytestsupport.h"
#include "strings/stringfixture.h"

namespace tarvo::testing
{
namespace
{

class StringStopsInNullScope : public StringFixture
{
protected:
	static void SetUpTestSuite()
	{
		if (IsMemoryStarted())
			return;
		test::HookScope scope;
		memoryServiceHooks.StartCoreTimer = [](CoreTimerHandle*, void (*)(CoreTimerHandle*), Float64, Float64, Float64) { return true; };
		ASSERT_TRUE(InitMemoryGlobals(false, false));
	}

	// Output of body run inside the scope with the next allocation failing.
	template <typename F>
	std::string InScope(F&& body)
	{
		EXPECT_TRUE(EnterNullAllocatorScope());
		_allocator.FailNextAllocations(1);
		const std::string output = Capture(body);
		EXPECT_TRUE(LeaveNullAllocatorScope());
		_allocator.StopFailing();
		return output;
	}
};

TEST_F(StringStopsInNullScope, FailedWideningAndAppendAreSilentInside)
{
	String* s = Make(U"abcdefghij");
	String* wide = Make(U"\U0001F600\U0001F600\U0001F600");
	EXPECT_EQ(InScope([&] { stringInterfaceTable.SetChar(s, 0, 0x1F600); }), "");
	EXPECT_EQ(Chars(s), U"abcdefghij");
	String* appended = s;
	EXPECT_EQ(InScope([&] { appended = stringInterfaceTable.Append(s, wide); }), "");
	EXPECT_EQ(appended, nullptr);
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsStop(Capture([&] { appended = stringInterfaceTable.Append(s, wide); }), "Stop"));
	EXPECT_EQ(appended, nullptr);
	Release(wide);
	Release(s);
}

} // namespace
} // namespace tarvo::testing
