/*
 * Checks the machine values read by sysctl name, along with the cpuinfo, cgroup and small-file
 * readers beneath them. The fixture points the system file prefix at a temporary folder, so each
 * test writes just the /proc and /sys files it needs and leaves the others missing. Affinity and
 * physical memory still come from the real machine, so those expectations are computed at run
 * time. The plain tests at the end use no fake tree.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tarvo/cgroup.h"
#include "tarvo/cpuinfo.h"
#include "tarvo/smallfile.h"
#include "tarvo/sysctlvalue.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

// A fake /proc and /sys tree that the system values read instead of the real ones.
class FakeSystemRoot : public ::testing::Test
{
protected:
	// Member initialisers run before this body, so _savedRoot already holds the previous prefix
	// when it is replaced.
	FakeSystemRoot() { internal::systemFileRoot = _root.Path().c_str(); }
	// The body runs before the members are destroyed, so the prefix stops pointing at the folder
	// before the folder goes.
	~FakeSystemRoot() override { internal::systemFileRoot = _savedRoot; }

	void Write(const std::string& path, const std::string& text) { _root.Make(path, text); }

	// Counts the CPUs the calling thread may run on, which can be fewer than the machine has.
	static int AffinityCpus()
	{
		cpu_set_t set;
		CPU_ZERO(&set);
		EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
		return CPU_COUNT(&set);
	}

	testkit::TemporaryFolder _root;
	const char* const _savedRoot = internal::systemFileRoot;
};

// The second block carries different values, so a reader that runs past the blank line shows up as
// 1200 MHz or 99 siblings.
constexpr char CPUINFO[] = "processor\t: 0\n"
						   "model name\t: Test CPU\n"
						   "cpu MHz\t\t: 2899.998\n"
						   "siblings\t: 16\n"
						   "cpu cores\t: 8\n"
						   "\n"
						   "processor\t: 1\n"
						   "cpu MHz\t\t: 1200.000\n"
						   "siblings\t: 99\n";

TEST_F(FakeSystemRoot, NamesReadTheirCpuinfoFieldsAsIntegersAndHertz)
{
	Write("/proc/cpuinfo", CPUINFO);
	struct Case
	{
		const char* name;
		UInt value;
	};
	// 2899.998 MHz times 1,000,000 is 2,899,998,000 Hz, which still fits 32 unsigned bits, so both
	// widths must succeed.
	const Case cases[] = {{"machdep.cpu.cores_per_package", 8}, {"machdep.cpu.logical_per_package", 16}, {"hw.cpufrequency", 2899998000u}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		UInt wide = 0;
		UInt32 narrow = 0;
		EXPECT_TRUE(SysctlValue(c.name, &wide));
		EXPECT_EQ(wide, c.value);
		EXPECT_TRUE(SysctlValue32(c.name, &narrow));
		EXPECT_EQ(narrow, c.value);
	}
}

TEST_F(FakeSystemRoot, CpufreqWinsOverCpuinfoForTheFrequency)
{
	Write("/proc/cpuinfo", CPUINFO);
	// The kernel gives this file in kHz: 4,800,000 * 1000 = 4,800,000,000 Hz, above the 32-bit
	// maximum of 4,294,967,295.
	Write("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4800000\n");
	UInt hertz = 0;
	EXPECT_TRUE(SysctlValue("hw.cpufrequency", &hertz));
	EXPECT_EQ(hertz, 4800000000u);
	// Does not fit four bytes: refused, target unchanged.
	UInt32 narrow = 7;
	EXPECT_FALSE(SysctlValue32("hw.cpufrequency", &narrow));
	EXPECT_EQ(narrow, 7u);
}

TEST_F(FakeSystemRoot, MissingOrMalformedFieldsAndUnknownNamesGiveFalseAndLeaveTheTarget)
{
	// Each field fails differently: the MHz is no number, the siblings have a trailing letter, and
	// the core count stands after the blank line that ends the first block.
	Write("/proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: fast\nsiblings\t: 4x\n\ncpu cores\t: 8\n");
	const char* const names[] = {"machdep.cpu.cores_per_package", "machdep.cpu.logical_per_package", "hw.cpufrequency", "hw.model",
		"kern.osrelease", "", "hw.memsize.x"};
	for (const char* name : names)
	{
		SCOPED_TRACE(name);
		// Recognisable start values reveal a write made before the call fails.
		UInt wide = 0x1234;
		UInt32 narrow = 0x5678;
		EXPECT_FALSE(SysctlValue(name, &wide));
		EXPECT_FALSE(SysctlValue32(name, &narrow));
		EXPECT_EQ(wide, 0x1234u);
		EXPECT_EQ(narrow, 0x5678u);
	}
	UInt wide = 3;
	EXPECT_FALSE(SysctlValue(nullptr, &wide));
}

TEST_F(FakeSystemRoot, NoCpuinfoAtAllGivesFalse)
{
	UInt value = 1;
	EXPECT_FALSE(SysctlValue("machdep.cpu.cores_per_package", &value));
	EXPECT_FALSE(SysctlValue("hw.cpufrequency", &value));
	EXPECT_EQ(value, 1u);
}

TEST_F(FakeSystemRoot, MemoryIsCappedByTheOwnGroupsLimit)
{
	const UInt physical = UInt(sysconf(_SC_PHYS_PAGES)) * UInt(sysconf(_SC_PAGESIZE));
	UInt memory = 0;
	ASSERT_TRUE(SysctlValue("hw.memsize", &memory));
	EXPECT_EQ(memory, physical) << "no cgroup files in the fake tree";

	// A version 2 group line is "0::" and a path, which is looked up below /sys/fs/cgroup.
	Write("/proc/self/cgroup", "0::/user.slice/app\n");
	Write("/sys/fs/cgroup/user.slice/app/memory.max", "536870912\n");
	// The root limit is the smaller one, so the result shows that the own group's file wins by
	// order and not by size.
	Write("/sys/fs/cgroup/memory.max", "1048576\n");
	ASSERT_TRUE(SysctlValue("hw.memsize", &memory));
	EXPECT_EQ(memory, 536870912u) << "the own group's file comes first";

	// "max" means no limit, so the search goes on to the root group.
	Write("/sys/fs/cgroup/user.slice/app/memory.max", "max\n");
	ASSERT_TRUE(SysctlValue("hw.memsize", &memory));
	EXPECT_EQ(memory, 1048576u) << "then the root group's";

	Write("/sys/fs/cgroup/memory.max", "max\n");
	ASSERT_TRUE(SysctlValue("hw.memsize", &memory));
	EXPECT_EQ(memory, physical);
}

TEST_F(FakeSystemRoot, AGroupPathLeavingTheTreeIsIgnored)
{
	Write("/proc/self/cgroup", "0::/../../etc\n");
	Write("/etc/memory.max", "4096\n");
	UInt memory = 0;
	ASSERT_TRUE(SysctlValue("hw.memsize", &memory));
	EXPECT_GT(memory, 4096u);
}

TEST_F(FakeSystemRoot, CpuCountIsTheAffinityMaskCappedByTheCpuQuota)
{
	const int affinity = AffinityCpus();
	UInt32 cpus = 0;
	ASSERT_TRUE(SysctlValue32("hw.ncpu", &cpus));
	EXPECT_EQ(cpus, UInt32(affinity));

	Write("/proc/self/cgroup", "0::/\n");
	// A quota of 150000 per period of 100000 is 1.5 CPUs, rounded up to 2; a machine with an
	// affinity of one CPU still answers 1.
	Write("/sys/fs/cgroup/cpu.max", "150000 100000\n");
	ASSERT_TRUE(SysctlValue32("hw.ncpu", &cpus));
	EXPECT_EQ(cpus, UInt32(std::min(affinity, 2))) << "1.5 CPUs round up";

	Write("/sys/fs/cgroup/cpu.max", "max 100000\n");
	ASSERT_TRUE(SysctlValue32("hw.ncpu", &cpus));
	EXPECT_EQ(cpus, UInt32(affinity));
}

TEST(CgroupTextTest, CpuMaxTextsAreParsedStrictly)
{
	struct Case
	{
		const char* text;
		bool limited;
		UInt cpus;
	};
	// Partial CPUs round up: 0.5 gives 1 and 1.00001 gives 2. A missing or zero period, a zero or
	// negative quota and a doubled space count as no limit.
	const Case cases[] = {{"200000 100000\n", true, 2}, {"50000 100000", true, 1}, {"100001 100000\n", true, 2}, {"max 100000\n", false, 0},
		{"100000\n", false, 0}, {"100000 0\n", false, 0}, {"0 100000\n", false, 0}, {"-1 100000\n", false, 0}, {"", false, 0},
		{"100000  100000\n", false, 0}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		// 77 must survive when the text sets no limit.
		UInt cpus = 77;
		EXPECT_EQ(ParseCgroupCpuMax(c.text, Int(strlen(c.text)), &cpus), c.limited);
		EXPECT_EQ(cpus, c.limited ? c.cpus : 77u);
	}
}

TEST(CpuInfoFieldTest, OnlyTheFirstBlockAndWholeNamesCount)
{
	const char* value = nullptr;
	Int length = 0;
	ASSERT_TRUE(FindCpuInfoField(CPUINFO, "model name", &value, &length));
	EXPECT_EQ(std::string(value, size_t(length)), "Test CPU");
	// "model" is only the start of "model name" and must not match it.
	EXPECT_FALSE(FindCpuInfoField(CPUINFO, "model", &value, &length));
	EXPECT_FALSE(FindCpuInfoField("processor : 0\n\ncpu cores : 4\n", "cpu cores", &value, &length));
	EXPECT_FALSE(FindCpuInfoField("", "cpu cores", &value, &length));
}

TEST(SmallFileTest, LongFilesAreCutAndMissingOnesFail)
{
	// mkstemp writes the final name over the X characters, so this has to be a writable array.
	char path[] = "/tmp/tarvo-smallfile-XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "0123456789", 10), 10);
	close(fd);
	// Five bytes hold "0123" and the NUL, so the rest of the ten-byte file is cut.
	char buffer[5];
	EXPECT_EQ(ReadSmallFile(path, buffer, sizeof(buffer)), 4);
	EXPECT_STREQ(buffer, "0123");
	unlink(path);
	EXPECT_EQ(ReadSmallFile(path, buffer, sizeof(buffer)), -1);
}

// Runs without the fake tree; the values differ between machines, so only being above zero can be
// checked.
TEST(SystemValuesTest, TheRealMachineAnswersMemoryAndCpus)
{
	UInt memory = 0;
	UInt32 cpus = 0;
	EXPECT_TRUE(SysctlValue("hw.memsize", &memory));
	EXPECT_GT(memory, 0u);
	EXPECT_TRUE(SysctlValue32("hw.ncpu", &cpus));
	EXPECT_GT(cpus, 0u);
}

} // namespace
} // namespace tarvo
