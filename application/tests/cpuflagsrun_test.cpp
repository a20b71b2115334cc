// The processor flags after a real start: a module library's copy of the
// core reads what the host's detection kept after its switches, through the
// machine information.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tarvo/testkit/hostharness.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

class CpuFlagsRunTest : public ::testing::Test
{
protected:
	CpuFlagsRunTest()
	{
		_host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
		_host.AddModuleLibrary(TARVO_CPUFLAGS_MODULE);
	}

	// The library's flags and the machine information's entries, in the
	// flags' order (sse2, sse3, sse41, sse42, avx, fma, aes, pclmulqdq, avx2).
	std::pair<std::string, std::string> FlagsOfRun(const std::vector<std::string>& arguments) const
	{
		const testkit::HostRunResult run = _host.Run(arguments);
		EXPECT_TRUE(run.Exited(0)) << run._output;
		std::smatch found;
		const std::regex lines("library flags: ([01]{9})\nmachine information: ([01]{9})\n");
		if (!std::regex_search(run._output, found, lines))
		{
			ADD_FAILURE() << run._output;
			return {};
		}
		return {found[1], found[2]};
	}

	testkit::HostHarness _host{TARVO_HOST_EXECUTABLE};
};

TEST_F(CpuFlagsRunTest, ALibraryReadsTheFlagsTheHostKeptAfterItsSwitches)
{
	const auto [detected, published] = FlagsOfRun({});
	EXPECT_EQ(detected, published);
	ASSERT_EQ(detected.size(), 9u);
	EXPECT_EQ(detected[0], '1') << "every x86-64 processor has SSE2, so the flags were not cleared";

	const struct
	{
		const char* _switch;
		// '0' where the switch clears the flag.
		const char* _kept;
	} cases[] = {{"g_disableAVX2=1", "111101110"}, {"g_disableSSE4_2=true", "000011111"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._switch);
		std::string expected = detected;
		for (size_t i = 0; i < expected.size(); ++i)
			if (c._kept[i] == '0')
				expected[i] = '0';
		const auto [flags, information] = FlagsOfRun({c._switch});
		EXPECT_EQ(flags, expected);
		EXPECT_EQ(information, expected);
	}
}

} // namespace
} // namespace tarvo
