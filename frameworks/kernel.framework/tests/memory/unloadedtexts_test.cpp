// A leak report after the module library that named the leaked blocks'
// places was unloaded still prints them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "memory/debugtestsupport.h"
#include "memory/leakreport.h"
#include "tarvo/entity.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo::test
{
namespace
{

TEST_F(DebugAllocatorTest, TextsOfAnUnloadedLibraryAreStillReported)
{
	void* library = dlopen(TARVO_LEAKTEXTS_TESTLIB, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(library, nullptr) << dlerror();
	auto* modules = static_cast<ModuleEntity**>(dlsym(library, "g_privateModules"));
	ASSERT_NE(modules, nullptr);
	ASSERT_NE(*modules, nullptr);
	// Points into the library's own data, which dladdr confirms below. A copy on the heap would
	// survive the unloading and prove nothing.
	const char* text = (*modules)->_id.GetCString();
	ASSERT_STREQ(text, "net.tarvo.test.leaktexts");
	Dl_info info{};
	ASSERT_TRUE(dladdr(text, &info));
	ASSERT_STREQ(info.dli_fname, TARVO_LEAKTEXTS_TESTLIB) << "the text lies in the library";

	const SourceLocation location{text, 21, text};
	void* block = allocator.Alloc(24, false, &location);
	ASSERT_NE(block, nullptr);
	// Has to come before dlclose: afterwards the location's pointers may lead to unmapped memory,
	// and the texts could no longer be read.
	allocator.PreserveTexts();
	ASSERT_EQ(dlclose(library), 0);

	testkit::StdoutCapture capture;
	EXPECT_TRUE(allocator.ReportLeaks(SHORT_LEAK_REPORT));
	const std::string output = capture.Finish();
	EXPECT_NE(
		output.find("WARNING: net.tarvo.test.leaktexts (21): Memory leak of 24 bytes (net.tarvo.test.leaktexts) at "), std::string::npos)
		<< output;
	// Freed only after the report, because the block has to be live to count as a leak.
	allocator.Free(block);
}

} // namespace
} // namespace tarvo::test
