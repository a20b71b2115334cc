// Exit handlers of other statics free blocks after the memory end: the
// global slot allocator is made before every other static, so it goes after
// all of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "memory/memorytestsupport.h"

namespace tarvo::test
{
namespace
{

// A static made ahead of the ordinary ones, whose exit handler frees the
// block a test leaves it and says so when the block went back without a word.
struct BlockFreedAtExit
{
	void* block = nullptr;

	~BlockFreedAtExit()
	{
		if (!block)
			return;
		// A stop would go to standard output: the test reads standard error.
		fflush(stdout);
		dup2(STDERR_FILENO, STDOUT_FILENO);
		GetGlobalAllocator()->Free(block);
		fputs("freed at exit\n", stderr);
	}
} blockFreedAtExit __attribute__((init_priority(200)));

TEST(MemoryExit, ABlockFreedByAnExitHandlerGoesBackToTheGlobalSlotAllocator)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			StartMemoryWithoutTick(true);
			blockFreedAtExit.block = GetGlobalAllocator()->Alloc(100, false, TARVO_SOURCE_LOCATION);
			// Its leak report is not what this test reads.
			Capture([] { FreeAllocators(nullptr); });
			exit(0);
		},
		::testing::ExitedWithCode(0), "^freed at exit\n$");
}

} // namespace
} // namespace tarvo::test
