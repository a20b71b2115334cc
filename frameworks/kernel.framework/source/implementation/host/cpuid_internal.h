// Which processor extensions the program may use: detected once from CPUID
// and XGETBV during static initialisation, reduced by nine switches at the
// kernel start.
#pragma once

#include "tarvo/cpuid.h"

namespace tarvo
{

// Where the processor answers come from (tests inject their own).
struct CpuIdSource
{
	// EAX, EBX, ECX, EDX of a leaf with the subleaf in ECX.
	void (*_cpuid)(UInt32 leaf, UInt32 subleaf, UInt32 (&registers)[4]);
	// The extended control register 0.
	UInt (*_xgetbv)();
};

extern const CpuIdSource processorCpuIdSource;

enum class CPUVENDOR : UInt32
{
	OTHER = 0,
	INTEL = 1,
	AMD = 2,
};

struct CpuIdResult
{
	// 12 characters and a NUL.
	char _vendor[13];
	// 48 characters and a NUL; zero without the brand leaves.
	char _brand[49];
	CPUVENDOR _vendorKind;
	UInt32 _version;
	UInt32 _leaf1Ebx;
	UInt32 _leaf1Edx;
	UInt32 _leaf1Ecx;
	// Intel: leaf 7 EBX; AMD: leaf 0x80000001 EDX.
	UInt32 _extendedFeatures;
};

// Fills every field of a zeroed result.
void QueryCpuId(const CpuIdSource& source, CpuIdResult& result);

// Sets the flags the processor and the operating system support.
void DetectProcessorFeatures(const CpuIdSource& source, CpuFeatureFlags& flags);

// The nine g_disable... switches (help category 1).
void ApplyCpuFeatureOptions(CpuFeatureFlags& flags);

} // namespace tarvo
