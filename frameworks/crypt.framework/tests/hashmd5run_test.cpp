// The host with no module defining the crypt framework's ids starts and ends
// as usual; with a module library that defines "hash.md5", the library's
// execution finds the conversion by id and converts with it.
#include <gtest/gtest.h>

#include <string>

#include "tarvo/testkit/hostharness.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

TEST(HashMd5RunTest, TheHostRunsWithoutAndWithAModuleDefiningHashMd5)
{
	for (const bool withModule : {false, true})
	{
		testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
		host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
		if (withModule)
			host.AddModuleLibrary(TARVO_HASHMD5_MODULE);
		const testkit::HostRunResult run = host.Run({"g_diagnostic=true"});
		EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
		EXPECT_EQ(run._output.find("Stop"), std::string::npos) << run._output;
		const bool converted = run._output.find("hashtest: hash.md5 gave abc\n") != std::string::npos;
		EXPECT_EQ(converted, withModule) << run._output;
		EXPECT_EQ(run._output.find("hashtest: hash.md5 has no factory"), std::string::npos) << run._output;
	}
}

} // namespace
} // namespace tarvo
