/*
 * Checks how processor features are derived from CPUID registers and how command-line switches
 * clear them. A FakeProcessor supplies the leaves and XCR0 through FAKE_SOURCE while the pointer
 * fake is set, so each test sets it before detecting and resets it afterwards. Detection fills
 * nine flags, which FlagText writes as digits in a fixed order for comparison with the tables. The
 * switch tests scan an argument into the configuration and then apply it to flags given by the
 * test. One test compares the real processor's answer with the process-wide record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "host/configtestsupport.h"
#include "implementation/host/confighelp.h"
#include "implementation/host/configreport.h"
#include "implementation/host/configplatform.h"
#include "implementation/host/cpuid_internal.h"
#include "host/fakeprocessor.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::testing
{
namespace
{

// Leaf 1 ECX with every bit the rules look at: 0 SSE3, 1 PCLMULQDQ, 12 FMA, 19 SSE4.1, 20 SSE4.2,
// 25 AES, 27 OSXSAVE and 28 AVX.
constexpr UInt32 ALL_ECX = Bits({0, 1, 12, 19, 20, 25, 27, 28});
constexpr UInt32 SSE2_EDX = Bits({26});

struct CpuCase
{
	const char* name;
	const char* vendor;
	// Leaves above this must not count, even though the test fills leaves 1 and 7 in each case.
	UInt32 highestLeaf;
	UInt32 ecx;
	UInt32 edx;
	UInt32 leaf7Ebx;
	// The value 2 stands for saved XMM state and 4 for saved YMM state. AVX needs both, so 6.
	UInt xcr0;
	// SSE2, SSE3, SSE4_1, SSE4_2, AVX, FMA, AES, PCLMULQDQ, AVX2 as '1'/'0'.
	const char* flags;
};

std::string FlagText(const CpuFeatureFlags& f)
{
	std::string text;
	for (Bool flag : {f.sse2, f.sse3, f.sse41, f.sse42, f.avx, f.fma, f.aes, f.pclmulqdq, f.avx2})
		text += flag ? '1' : '0';
	return text;
}

class CpuRuleTest : public ::testing::TestWithParam<CpuCase>
{
};

TEST_P(CpuRuleTest, FlagsFollowTheRules)
{
	const CpuCase& c = GetParam();
	FakeProcessor processor;
	processor.leaves[0] = Vendor(c.vendor, c.highestLeaf);
	// Makes 0x80000001 the highest extended leaf, so that it can be read.
	processor.leaves[0x80000000u] = {0x80000001u, 0, 0, 0};
	processor.leaves[1] = {0x906ea, 0, c.ecx, c.edx};
	processor.leaves[7] = {0, c.leaf7Ebx, 0, 0};
	// The same bits go where an AMD processor reports its extended features. AmdNeverAvx2
	// therefore has bit 5 set in both places and still gets no AVX2.
	processor.leaves[0x80000001u] = {0, 0, 0, c.leaf7Ebx};
	processor.xcr0 = c.xcr0;
	fake = &processor;
	CpuFeatureFlags flags{};
	DetectProcessorFeatures(FAKE_SOURCE, flags);
	EXPECT_EQ(FlagText(flags), c.flags);
	fake = nullptr;
}

// Without both saved states, AVX, FMA, PCLMULQDQ and AVX2 all fall while AES stays: "111100100".
// The SSE levels do not imply each other: bits 0 and 19 without the SSE2 bit give "011000000".
// With highest leaf 6, leaf 7 is ignored and only AVX2 is lost.
INSTANTIATE_TEST_SUITE_P(Rules, CpuRuleTest,
	::testing::Values(CpuCase{"IntelEverything", "GenuineIntel", 7, ALL_ECX, SSE2_EDX, Bits({5}), 6, "111111111"},
		CpuCase{"AmdNeverAvx2", "AuthenticAMD", 7, ALL_ECX, SSE2_EDX, Bits({5}), 6, "111111110"},
		CpuCase{"OtherVendorNothing", "CentaurHauls", 7, ALL_ECX, SSE2_EDX, Bits({5}), 6, "000000000"},
		CpuCase{"IntelBelowLeaf7", "GenuineIntel", 6, ALL_ECX, SSE2_EDX, Bits({5}), 6, "111111110"},
		CpuCase{"NoLeaf1", "GenuineIntel", 0, ALL_ECX, SSE2_EDX, Bits({5}), 6, "000000000"},
		CpuCase{"SystemSavesNoYmm", "GenuineIntel", 7, ALL_ECX, SSE2_EDX, Bits({5}), 2, "111100100"},
		CpuCase{"SystemSavesNoXmm", "GenuineIntel", 7, ALL_ECX, SSE2_EDX, Bits({5}), 4, "111100100"},
		CpuCase{"NoOsxsave", "GenuineIntel", 7, ALL_ECX & ~Bits({27}), SSE2_EDX, Bits({5}), 6, "111100100"},
		CpuCase{"NoXsave", "GenuineIntel", 7, ALL_ECX & ~Bits({28}), SSE2_EDX, Bits({5}), 6, "111100100"},
		CpuCase{"NoFma", "GenuineIntel", 7, ALL_ECX & ~Bits({12}), SSE2_EDX, 0, 6, "111110110"},
		CpuCase{"NoPclmulqdq", "GenuineIntel", 7, ALL_ECX & ~Bits({1}), SSE2_EDX, 0, 6, "111111100"},
		CpuCase{"SseOnly", "GenuineIntel", 7, Bits({0, 19}), 0, 0, 6, "011000000"},
		CpuCase{"Sse42AndAes", "AuthenticAMD", 1, Bits({20, 25}), SSE2_EDX, 0, 6, "100100100"}),
	[](const auto& info) { return std::string(info.param.name); });

TEST(CpuQueryTest, VendorBrandAndExtendedFeatures)
{
	FakeProcessor processor;
	processor.leaves[0] = Vendor("AuthenticAMD", 0xd);
	processor.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
	processor.leaves[1] = {0xa20f10, 0x11, 0x22, 0x33};
	// Leaf 7 and leaf 0x80000001 hold different values, 0x77 and 0x99, so the result tells which
	// of them was read.
	processor.leaves[7] = {0, 0x77, 0, 0};
	processor.leaves[0x80000001u] = {0, 0, 0, 0x99};
	// Compared including its trailing spaces, so the query must not trim the brand.
	const char* brand = "AMD Ryzen 9 5950X 16-Core Processor             ";
	SetBrand(processor, brand);
	fake = &processor;
	CpuIdResult result{};
	QueryCpuId(FAKE_SOURCE, result);
	EXPECT_STREQ(result._vendor, "AuthenticAMD");
	EXPECT_STREQ(result._brand, brand);
	EXPECT_EQ(result._vendorKind, CPUVENDOR::AMD);
	EXPECT_EQ(result._version, 0xa20f10u);
	EXPECT_EQ(result._leaf1Ebx, 0x11u);
	EXPECT_EQ(result._leaf1Ecx, 0x22u);
	EXPECT_EQ(result._leaf1Edx, 0x33u);
	EXPECT_EQ(result._extendedFeatures, 0x99u) << "AMD: EDX of 0x80000001";

	processor.leaves[0] = Vendor("GenuineIntel", 0xd);
	// The brand leaves, 0x80000002 to 0x80000004, are still filled but now lie above the highest
	// extended leaf, so the brand has to stay empty.
	processor.leaves[0x80000000u] = {0x80000001u, 0, 0, 0};
	CpuIdResult intel{};
	QueryCpuId(FAKE_SOURCE, intel);
	EXPECT_EQ(intel._vendorKind, CPUVENDOR::INTEL);
	EXPECT_EQ(intel._extendedFeatures, 0x77u) << "Intel: EBX of leaf 7";
	EXPECT_EQ(intel._brand[0], 0) << "no brand leaves";
	fake = nullptr;
}

TEST(CpuQueryTest, XgetbvRunsOnlyAfterItsCpuidBits)
{
	FakeProcessor processor;
	processor.leaves[0] = Vendor("GenuineIntel", 7);
	// Bit 27 is set without bit 28. One of the two is not enough for XGETBV to run.
	processor.leaves[1] = {0, 0, Bits({27}), 0};
	fake = &processor;
	CpuFeatureFlags flags{};
	DetectProcessorFeatures(FAKE_SOURCE, flags);
	EXPECT_EQ(processor.xgetbvCalls, 0);
	fake = nullptr;
}

TEST(CpuQueryTest, TheProcessorsOwnAnswerIsTheRecord)
{
	CpuFeatureFlags flags{};
	DetectProcessorFeatures(processorCpuIdSource, flags);
	// Holds only while the process-wide flags are as detected, so a test that changes them has to
	// restore them.
	EXPECT_EQ(FlagText(flags), FlagText(cpuFeatureFlags));
	CpuIdResult result{};
	QueryCpuId(processorCpuIdSource, result);
	// Other vendors get no flags at all, so SSE2 can be demanded only of the known ones.
	if (result._vendorKind != CPUVENDOR::OTHER)
	{
		EXPECT_TRUE(flags.sse2) << "every x86-64 processor has SSE2";
	}
}

struct CpuSwitchCase
{
	const char* name;
	const char* argument;
	const char* flags;
};

class CpuSwitchTest : public ConfigTest, public ::testing::WithParamInterface<CpuSwitchCase>
{
};

TEST_P(CpuSwitchTest, SwitchClearsItsFamilyUpToItself)
{
	const CpuSwitchCase& c = GetParam();
	// Keeps whatever the scan prints out of the test's output.
	testkit::StdoutCapture capture;
	ASSERT_TRUE(Scan({c.argument}));
	capture.Finish();
	// Everything starts true, so each '0' in the expected text was cleared by the switch.
	CpuFeatureFlags flags{true, true, true, true, true, true, true, true, true};
	ApplyCpuFeatureOptions(flags);
	EXPECT_EQ(FlagText(flags), c.flags);
}

// An SSE switch also clears the levels below it: SSE4_1 gives "000111111". Disabling AVX2 clears
// AVX as well, but disabling AVX leaves AVX2 set. "true" in any case and "1" count as set; "yes",
// "false" and a key without a value change nothing.
INSTANTIATE_TEST_SUITE_P(Switches, CpuSwitchTest,
	::testing::Values(CpuSwitchCase{"Sse3", "g_disableSSE3=true", "001111111"}, CpuSwitchCase{"Sse2", "g_disableSSE2=1", "011111111"},
		CpuSwitchCase{"Sse41", "g_disableSSE4_1=true", "000111111"}, CpuSwitchCase{"Sse42", "g_disableSSE4_2=true", "000011111"},
		CpuSwitchCase{"AvxLeavesAvx2", "g_disableAVX=true", "111101111"}, CpuSwitchCase{"Avx2ClearsAvx", "g_disableAVX2=1", "111101110"},
		CpuSwitchCase{"Fma", "g_disableFMA=True", "111110111"}, CpuSwitchCase{"AesUpperCase", "g_disableAES=TRUE", "111111011"},
		CpuSwitchCase{"AesYesChangesNothing", "g_disableAES=yes", "111111111"}, CpuSwitchCase{"Pclmulqdq", "-g_disablePCLMULQDQ=1", "111111101"},
		CpuSwitchCase{"FalseChangesNothing", "g_disableAVX=false", "111111111"}, CpuSwitchCase{"BareKeyChangesNothing", "g_disableAVX", "111111111"}),
	[](const auto& info) { return std::string(info.param.name); });

Bool HelpFolder(Int32 kind, char* buffer, Int size)
{
	// snprintf returns the length the full text needs, so a result below size means that it fitted
	// with its terminator.
	return kind == 1 && snprintf(buffer, size_t(size), "/opt/Host.app") < size;
}

// Runs without a parameter although the fixture has one, so it must not call GetParam.
TEST_F(CpuSwitchTest, DevHelpListsTheNineSwitches)
{
	testkit::StdoutCapture scan;
	ASSERT_TRUE(Scan({"help=dev"}));
	scan.Finish();
	CpuFeatureFlags flags{};
	// Called to declare the switches for the help, not for the flags. It has to come after the
	// scan of help=dev and before the help is printed.
	ApplyCpuFeatureOptions(flags);
	internal::getFolderPath = &HelpFolder;
	testkit::StdoutCapture capture;
	PrintCommandLineHelp();
	const std::string text = capture.Finish();
	internal::getFolderPath = nullptr;
	for (const char* name : {"AVX", "AVX2", "FMA", "AES", "PCLMULQDQ", "SSE2", "SSE3", "SSE4_1", "SSE4_2"})
	{
		// The name is followed by fixed text, so AVX cannot be found by mistake inside the AVX2
		// block.
		const std::string block =
			"// disable " + std::string(name) + " processor extensions\ng_disable" + name + "=[true|false] (default false)\n\n";
		EXPECT_NE(text.find(block), std::string::npos) << name << "\n" << text;
	}
}

} // namespace
} // namespace tarvo::testing
