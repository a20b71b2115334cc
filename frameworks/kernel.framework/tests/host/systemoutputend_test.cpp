// The end of the kernel: kept lines are freed and no line is kept again.
#include <gtest/gtest.h>

#include "host/systemoutputtestsupport.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using test::GetKeptCount;

TEST(SystemOutputEndTest, ResetFreesEveryLineAndKeepsNoneAfterwards)
{
	testkit::StdoutCapture capture;
	for (int i = 0; i < 1500; ++i)
		System::WriteOutput("CRITICAL: before the end\n");
	ASSERT_EQ(GetKeptCount(), 1500);
	ResetSystemGlobals();
	EXPECT_EQ(GetKeptCount(), 0);
	EXPECT_EQ(System::GetCriticalLine(0, nullptr), nullptr);
	System::WriteOutput("CRITICAL: after the end\n");
	const std::string printed = capture.Finish();
	EXPECT_EQ(printed.substr(printed.size() - 24), "CRITICAL: after the end\n");
	EXPECT_EQ(GetKeptCount(), 0);
}

} // namespace
} // namespace tarvo
