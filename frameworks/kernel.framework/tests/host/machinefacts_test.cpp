// The machine facts over a fake system layer: an injected processor, uname,
// host name and password entry, and fake /etc, /proc and /sys trees.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/fakemachine.h"

namespace tarvo::testing
{
namespace
{

// Gathers the machine facts from replaced sources and compares them with the known answers of the
// fake machine. A test edits the fake files or the fake system's answers and gathers again, so
// each change shows in the next result. The CPU count, memory size and user ids still come from
// the real host and are compared with direct system calls. The feature tests skip gathering and
// format processor results filled in by hand, and the last test uses the real sources in a forked
// child.
class MachineFactsTest : public ::testing::Test, public FakeMachineScope
{
protected:
	// Starts from a zeroed record on each call, so nothing from an earlier gathering can pass for
	// a fresh fact.
	MachineFacts Gather()
	{
		MachineFacts facts{};
		GatherMachineFacts(Sources(), facts);
		return facts;
	}
};

TEST_F(MachineFactsTest, EveryFactComesFromItsSource)
{
	const MachineFacts facts = Gather();
	const int cpus = AffinityCpus();
	EXPECT_EQ(facts._processors, cpus);
	EXPECT_STREQ(facts._osVersion, "Linux: Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64");
	ASSERT_TRUE(facts._hasFrequency);
	// The cpufreq file counts in kHz, so 4700000 becomes 4700 MHz.
	EXPECT_DOUBLE_EQ(facts._frequencyMHz, 4700.0) << "above 4.29 GHz: read in 8 bytes";
	EXPECT_GT(facts._physicalMemory, 0u);
	EXPECT_STREQ(facts._computerName, "buildhost");
	EXPECT_STREQ(facts._userName, "builder");
	EXPECT_EQ(facts._userId, Int(getuid()));
	EXPECT_EQ(facts._effectiveUserId, Int(geteuid()));
	EXPECT_EQ(facts._groupId, Int(getgid()));
	EXPECT_EQ(facts._effectiveGroupId, Int(getegid()));
	// The host's CPU count is scaled by the fake ratio of 8 cores to 16 siblings, multiplying
	// first: 4 CPUs give 32 / 16 = 2 cores.
	EXPECT_EQ(facts._physicalCores, cpus * 8 / 16);
	EXPECT_STREQ(facts._processorName, "Acme Fast X1 CPU");
	// Leaf 1 is 0x000906EA: the low digit A is stepping 10, the next digit E is model 14 and the 6
	// is the family. The extended model digit 9 is not added to the model.
	EXPECT_STREQ(facts._processorType, "GenuineIntel, stepping 10, model 14, instruction family 6");
	EXPECT_STREQ(facts._processorFeatures, "FPU, MMX");
	EXPECT_EQ(memcmp(&facts._flags, &cpuFeatureFlags, sizeof(CpuFeatureFlags)), 0) << "the host's flags after their switches";
}

TEST_F(MachineFactsTest, PhysicalCoresNeverDivideByZero)
{
	struct CoreCase
	{
		const char* _cpuinfo;
		int _cores;
		int _logical;
	};
	// When either number is missing or the siblings are 0, the ratio becomes 1 to 1 and each CPU
	// counts as a core. With 16 CPUs the first row gives 8 and the others 16.
	const CoreCase cases[] = {
		{"siblings\t: 16\ncpu cores\t: 8\n", 8, 16},
		{"siblings\t: 0\ncpu cores\t: 8\n", 1, 1},
		{"cpu cores\t: 8\n", 1, 1},
		{"siblings\t: 16\n", 1, 1},
		{"", 1, 1},
	};
	const int cpus = AffinityCpus();
	for (const CoreCase& c : cases)
	{
		_root.Make("proc/cpuinfo", std::string("processor\t: 0\n") + c._cpuinfo);
		EXPECT_EQ(Gather()._physicalCores, cpus * c._cores / c._logical) << c._cpuinfo;
	}
}

TEST_F(MachineFactsTest, UnknownFrequencyIsLeftOut)
{
	// An empty cpufreq file sends the reader on to cpuinfo, which at first has no clock line
	// either. The line added later is already in MHz and is taken without scaling.
	_root.Make("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "");
	_root.Make("proc/cpuinfo", "processor\t: 0\n");
	EXPECT_FALSE(Gather()._hasFrequency);
	_root.Make("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2899.998\n");
	const MachineFacts facts = Gather();
	ASSERT_TRUE(facts._hasFrequency);
	EXPECT_DOUBLE_EQ(facts._frequencyMHz, 2899.998);
}

TEST_F(MachineFactsTest, MissingOrMalformedNamesAreLeftEmpty)
{
	struct NameCase
	{
		const char* _hostName;
		const char* _userName;
	};
	// The last row is not valid UTF-8: C3 needs a continuation byte and the bracket is none, and
	// FF never occurs. The null row makes the host name call fail, while the password lookup
	// succeeds without finding an entry.
	const NameCase cases[] = {{"", ""}, {nullptr, nullptr}, {"bad\xC3(", "\xFFuser"}};
	for (const NameCase& c : cases)
	{
		_system.hostName = c._hostName;
		_system.userName = c._userName;
		const MachineFacts facts = Gather();
		EXPECT_STREQ(facts._computerName, "");
		EXPECT_STREQ(facts._userName, "");
	}
}

TEST_F(MachineFactsTest, OperatingSystemTextFallsBackFileByFile)
{
	// A null release makes the fake uname fail, and the text must then end without a trailing
	// blank.
	_system.release = nullptr;
	EXPECT_STREQ(Gather()._osVersion, "Linux: Debian GNU/Linux 12 (bookworm)");
	_system.release = "6.1.0";
	_root.Make("etc/os-release", "NAME=Debian\n");
	_root.Make("usr/lib/os-release", "PRETTY_NAME='Vendor OS 3'\n");
	EXPECT_STREQ(Gather()._osVersion, "Linux: Vendor OS 3 6.1.0");
	// A value without its closing quote is refused, which leaves the plain word Linux in place of
	// the distribution name.
	_root.Make("usr/lib/os-release", "PRETTY_NAME=\"unterminated\n");
	EXPECT_STREQ(Gather()._osVersion, "Linux: Linux 6.1.0");
}

TEST(ProcessorFeaturesTest, EachVendorHasItsListInItsOrder)
{
	struct FeatureCase
	{
		const char* _name;
		CPUVENDOR _vendor;
		UInt32 _edx;
		UInt32 _ecx;
		UInt32 _extended;
		const char* _text;
	};
	// The output follows the vendor's list, not the bit numbers or the register. In
	// IntelAcrossWords, bits 0 and 26 of EDX give FPU and SSE2, bits 0 and 28 of ECX give SSE3 and
	// AVX, and extended bit 5 gives AVX2.
	const FeatureCase cases[] = {
		{"IntelFpuMmx", CPUVENDOR::INTEL, Bits({0, 23}), 0, 0, "FPU, MMX"},
		{"IntelAcrossWords", CPUVENDOR::INTEL, Bits({26, 0}), Bits({28, 0}), Bits({5}), "FPU, SSE2, SSE3, AVX, AVX2"},
		{"IntelSpeedStep", CPUVENDOR::INTEL, 0, Bits({7, 20}), 0, "SSE4.2, Enhanced SpeedStep"},
		{"AmdFpuSse", CPUVENDOR::AMD, Bits({25}), 0, Bits({0}), "FPU, SSE"},
		{"AmdExtendedAndSysEnter", CPUVENDOR::AMD, Bits({11}), 0, Bits({31, 11, 22}), "MMX extensions, 3DNow, SysEnterSysExit, SysCallSysRet"},
		{"OtherVendor", CPUVENDOR::OTHER, ~0u, ~0u, ~0u, ""},
		{"NoBits", CPUVENDOR::INTEL, 0, 0, 0, ""},
	};
	for (const FeatureCase& c : cases)
	{
		CpuIdResult cpu{};
		cpu._vendorKind = c._vendor;
		cpu._leaf1Edx = c._edx;
		cpu._leaf1Ecx = c._ecx;
		cpu._extendedFeatures = c._extended;
		char text[MACHINE_TEXT_CAPACITY];
		FormatProcessorFeatures(cpu, text);
		EXPECT_STREQ(text, c._text) << c._name;
	}
}

TEST(ProcessorFeaturesTest, EveryIntelFeatureFitsWithoutATrailingSeparator)
{
	CpuIdResult cpu{};
	cpu._vendorKind = CPUVENDOR::INTEL;
	cpu._leaf1Edx = cpu._leaf1Ecx = cpu._extendedFeatures = ~0u;
	char text[MACHINE_TEXT_CAPACITY];
	FormatProcessorFeatures(cpu, text);
	const std::string features = text;
	// With all bits set this is the longest Intel text, so a buffer too small for it would lose
	// the AVX2 at the end.
	EXPECT_EQ(features.substr(0, 5), "FPU, ");
	EXPECT_EQ(features.substr(features.size() - 6), ", AVX2");
}

TEST(MachineFactsChildTest, AProcessBoundToOneCpuCountsOne)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a forked child runs in the plain build only";
#endif
	// Affinity is changed in a child so that the test process keeps its own CPUs.
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		cpu_set_t one;
		CPU_ZERO(&one);
		sched_getaffinity(0, sizeof(one), &one);
		// CPU 0 may lie outside the allowed set, so the first allowed one is taken.
		int first = 0;
		while (!CPU_ISSET(first, &one))
			++first;
		CPU_ZERO(&one);
		CPU_SET(first, &one);
		if (sched_setaffinity(0, sizeof(one), &one) != 0)
			_exit(2);
		MachineFacts facts{};
		GatherMachineFacts(systemMachineFactSources, facts);
		// _exit skips the at-exit handlers and buffers copied from the parent. Status 1 means a
		// wrong count, 2 that the affinity could not be set.
		_exit(facts._processors == 1 ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace tarvo::testing
