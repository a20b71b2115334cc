// The leak report under refused allocations: its arrays and texts come from
// the C heap, so it asks the debug allocators for nothing and no refusal can
// cut it short.
#include <gtest/gtest.h>

#include <string>

#include "memory/debugtestsupport.h"
#include "memory/leakreport.h"
#include "tarvo/testkit/allocationfailuresweep.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::test
{
namespace
{

TEST_F(DebugAllocatorTest, TheLeakReportAsksTheDebugAllocatorsForNothing)
{
	void* leaked[3] = {};
	for (void*& block : leaked)
		block = allocator.Alloc(24, false, &TYPED_LOCATION);
	for (Int form : {SHORT_LEAK_REPORT, FULL_LEAK_REPORT})
	{
		SCOPED_TRACE(form);
		const Int refusedRuns = testkit::ForEachAllocationFailure([&] {
			testkit::StdoutCapture capture;
			const Bool printed = allocator.ReportLeaks(form);
			const std::string text = capture.Finish();
			EXPECT_TRUE(printed);
			EXPECT_NE(text.find("Memory Leaks Detected:"), std::string::npos) << text;
			return testkit::SWEEPOUTCOME::NORMAL;
		});
		EXPECT_EQ(refusedRuns, 0);
	}
	for (void* block : leaked)
		allocator.Free(block);
}

} // namespace
} // namespace tarvo::test
