/*
 * Determines the usable processor extensions from CPUID and XGETBV. QueryCpuId gathers raw
 * register values into a CpuIdResult, and DetectProcessorFeatures turns them into flags; both
 * reach the processor only through a CpuIdSource. A static initialiser at the end runs this once
 * for cpuFeatureFlags. ApplyCpuFeatureOptions only clears flags and must come after detection,
 * which would otherwise set them again.
 */
#include "implementation/host/cpuid_internal.h"

#include <cpuid.h>
#include <cstring>

#include "implementation/host/configqueries.h"
#include "implementation/kernelmodule.h"
#include "tarvo/configuration.h"
#include "tarvo/corebindings.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

void ProcessorCpuId(UInt32 leaf, UInt32 subleaf, UInt32 (&registers)[4])
{
	// __get_cpuid_count fails for a leaf above the processor's highest; zeroed registers then make
	// every feature bit read as absent.
	if (!__get_cpuid_count(leaf, subleaf, &registers[0], &registers[1], &registers[2], &registers[3]))
		registers[0] = registers[1] = registers[2] = registers[3] = 0;
}

UInt ProcessorXgetbv()
{
	UInt32 low = 0;
	UInt32 high = 0;
	// ECX = 0 selects XCR0, returned in EDX:EAX. The instruction faults unless the system has
	// enabled OSXSAVE, so callers test that bit (leaf 1 ECX, bit 27) first.
	__asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
	return (UInt(high) << 32) | low;
}

constexpr Bool Bit(UInt32 word, int bit)
{
	return ((word >> bit) & 1) != 0;
}

struct CpuSwitch
{
	const char* _key;
	const char* _help;
	// Unused places are null and skipped: g_disableSSE2 has one member pointer and three nulls.
	Bool CpuFeatureFlags::*_clears[4];
};

using F = CpuFeatureFlags;

constexpr CpuSwitch CPU_SWITCHES[] = {
	{"g_disableAVX", "disable AVX processor extensions", {&F::avx}},
	{"g_disableAVX2", "disable AVX2 processor extensions", {&F::avx, &F::avx2}},
	{"g_disableFMA", "disable FMA processor extensions", {&F::fma}},
	{"g_disableAES", "disable AES processor extensions", {&F::aes}},
	{"g_disablePCLMULQDQ", "disable PCLMULQDQ processor extensions", {&F::pclmulqdq}},
	{"g_disableSSE2", "disable SSE2 processor extensions", {&F::sse2}},
	{"g_disableSSE3", "disable SSE3 processor extensions", {&F::sse2, &F::sse3}},
	{"g_disableSSE4_1", "disable SSE4_1 processor extensions", {&F::sse2, &F::sse3, &F::sse41}},
	{"g_disableSSE4_2", "disable SSE4_2 processor extensions", {&F::sse2, &F::sse3, &F::sse41, &F::sse42}},
};

} // namespace

constexpr CpuIdSource processorCpuIdSource{&ProcessorCpuId, &ProcessorXgetbv};

void QueryCpuId(const CpuIdSource& source, CpuIdResult& result)
{
	// The fields from later leaves are zeroed because those leaves may not be read. _vendor and
	// _brand are not, so their closing NULs come from the caller's zeroed result.
	result._vendorKind = CPUVENDOR::OTHER;
	result._version = result._leaf1Ebx = result._leaf1Edx = result._leaf1Ecx = result._extendedFeatures = 0;
	UInt32 r[4];
	source._cpuid(0, 0, r);
	const UInt32 highestBasic = r[0];
	// The vendor text lies in EBX, EDX, ECX, in that order: "Genu", "ineI", "ntel". Hence indices
	// 1, 3, 2.
	memcpy(result._vendor, &r[1], 4);
	memcpy(result._vendor + 4, &r[3], 4);
	memcpy(result._vendor + 8, &r[2], 4);
	source._cpuid(0x80000000u, 0, r);
	const UInt32 highestExtended = r[0];
	if (highestBasic != 0)
	{
		source._cpuid(1, 0, r);
		result._version = r[0];
		result._leaf1Ebx = r[1];
		result._leaf1Ecx = r[2];
		result._leaf1Edx = r[3];
	}
	if (memcmp(result._vendor, "AuthenticAMD", 12) == 0)
		result._vendorKind = CPUVENDOR::AMD;
	else if (memcmp(result._vendor, "GenuineIntel", 12) == 0)
		result._vendorKind = CPUVENDOR::INTEL;
	if (highestExtended >= 0x80000004u)
	{
		// Three leaves of 16 bytes fill characters 0 to 47 of _brand.
		for (UInt32 leaf = 0; leaf < 3; ++leaf)
		{
			source._cpuid(0x80000002u + leaf, 0, r);
			memcpy(result._brand + 16 * leaf, r, 16);
		}
	}
	if (result._vendorKind == CPUVENDOR::INTEL)
	{
		if (highestBasic >= 7)
		{
			source._cpuid(7, 0, r);
			result._extendedFeatures = r[1];
		}
	}
	else if (result._vendorKind == CPUVENDOR::AMD && highestExtended >= 0x80000001u)
	{
		source._cpuid(0x80000001u, 0, r);
		result._extendedFeatures = r[3];
	}
}

void DetectProcessorFeatures(const CpuIdSource& source, CpuFeatureFlags& flags)
{
	CpuIdResult cpu{};
	QueryCpuId(source, cpu);
	if (cpu._vendorKind == CPUVENDOR::OTHER)
		return;
	const UInt32 ecx = cpu._leaf1Ecx;
	// The SSE flags keep a true they already had; the flags from aes on are overwritten.
	flags.sse2 = flags.sse2 || Bit(cpu._leaf1Edx, 26);
	flags.sse3 = flags.sse3 || Bit(ecx, 0);
	flags.sse41 = flags.sse41 || Bit(ecx, 19);
	flags.sse42 = flags.sse42 || Bit(ecx, 20);
	flags.aes = Bit(ecx, 25);
	// AVX needs the processor's XSAVE/OSXSAVE and the system saving XMM and YMM state.
	const Bool vectorState = Bit(ecx, 27) && Bit(ecx, 28) && (source._xgetbv() & 6) == 6;
	// Mask 6 is XCR0's XMM and YMM bits. With XCR0 = 3, 3 & 6 is 2, so these flags stay false even
	// when the processor has the extensions.
	flags.avx = vectorState;
	flags.fma = vectorState && Bit(ecx, 12);
	flags.pclmulqdq = vectorState && Bit(ecx, 1);
	// Bit 5 means AVX2 only in Intel's leaf 7 EBX; for AMD _extendedFeatures holds another
	// register, so the vendor is tested too.
	flags.avx2 = cpu._vendorKind == CPUVENDOR::INTEL && vectorState && Bit(cpu._extendedFeatures, 5);
}

void ApplyCpuFeatureOptions(CpuFeatureFlags& flags)
{
	for (const CpuSwitch& cpuSwitch : CPU_SWITCHES)
	{
		Bool disable = false;
		// A failed query counts as "not disabled". Switches only clear flags, so their order does
		// not matter.
		if (!ConfigQueryBool(cpuSwitch._key, disable, 1, cpuSwitch._help) || !disable)
			continue;
		for (Bool CpuFeatureFlags::*flag : cpuSwitch._clears)
			if (flag)
				flags.*flag = false;
	}
}

} // namespace tarvo

namespace
{

using namespace tarvo;

constinit EntityReference cpuidReference{};
constinit EntityReference systemReference{};
constinit EntityReference configurationReference{};

// Runs during static initialisation. Initialisers of other units may run earlier and then see the
// flags before detection.
const bool detected = [] {
	ReferenceDependency(&cpuidReference, ".cpuidinit", &PRIVATE_TARVO_UNIT, &cpuidDependency);
	ReferenceInterface(&systemReference, "tarvo.System#1", &PRIVATE_TARVO_UNIT, "tarvo/system", &systemBinding, false);
	ReferenceDependency(&configurationReference, ".configuration", &PRIVATE_TARVO_UNIT, &configurationDependency);
	DetectProcessorFeatures(processorCpuIdSource, cpuFeatureFlags);
	return true;
}();

} // namespace
