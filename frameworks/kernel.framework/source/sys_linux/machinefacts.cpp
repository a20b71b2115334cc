/*
 * Collects processor, kernel, account and memory facts into one MachineFacts record.
 * GatherMachineFacts drives the work: the CPUID, uname, host name and password lookups go through
 * the MachineFactSources it is given, while system values and user ids are read directly. A fact
 * that cannot be read gets a fallback, such as one processor, an empty name or a cleared frequency
 * flag, so gathering itself reports no failure. The processor count has to be read before the
 * physical cores, which are computed from it.
 */
#include "sys_linux/machinefacts.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "implementation/host/cpusettings.h"
#include "memory/systemallocator.h"
#include "tarvo/validutf8.h"
#include "tarvo/sysctlvalue.h"

namespace tarvo
{

namespace
{

enum class FEATUREWORD : UInt8
{
	EDX,
	ECX,
	// Intel: leaf 7 EBX; AMD: leaf 0x80000001 EDX.
	EXTENDED,
};

struct FeatureBit
{
	const char* _name;
	FEATUREWORD _word;
	UInt8 _bit;
};

using enum FEATUREWORD;

// The order here is the order of the names in the published text. Each entry gives the register
// word and the bit number within it.
constexpr FeatureBit INTEL_FEATURES[] = {{"FPU", EDX, 0}, {"MMX", EDX, 23}, {"SSE", EDX, 25}, {"RDTSC", EDX, 4}, {"CMPXCHG8B", EDX, 8},
	{"CMOV", EDX, 15}, {"VME", EDX, 1}, {"DE", EDX, 2}, {"PSE", EDX, 3}, {"MSR", EDX, 5}, {"PAE", EDX, 6}, {"MCE", EDX, 7}, {"APIC", EDX, 9},
	{"SEP", EDX, 11}, {"MTRR", EDX, 12}, {"PGE", EDX, 13}, {"MCA", EDX, 14}, {"PAT", EDX, 16}, {"PSE36", EDX, 17}, {"FXSR", EDX, 24},
	{"SSE2", EDX, 26}, {"CLFLUSH", EDX, 19}, {"DS", EDX, 21}, {"SS", EDX, 27}, {"TM", EDX, 29}, {"SSE3", ECX, 0}, {"SSSE3", ECX, 9},
	{"SSE4.1", ECX, 19}, {"SSE4.2", ECX, 20}, {"Enhanced SpeedStep", ECX, 7}, {"FMA", ECX, 12}, {"CMPXCHG16B", ECX, 13}, {"AES", ECX, 25},
	{"OSXSAVE", ECX, 27}, {"AVX", ECX, 28}, {"AVX2", EXTENDED, 5}};

constexpr FeatureBit AMD_FEATURES[] = {{"FPU", EXTENDED, 0}, {"MMX", EXTENDED, 23}, {"SSE", EDX, 25}, {"SSE2", EDX, 26}, {"SSE3", ECX, 0},
	{"SSE4.1", ECX, 19}, {"MMX extensions", EXTENDED, 22}, {"3DNow", EXTENDED, 31}, {"3DNow extensions", EXTENDED, 30},
	{"RDTSCP", EXTENDED, 27}, {"CMPXCHG8B", EXTENDED, 8}, {"CMOV", EXTENDED, 15}, {"VME", EXTENDED, 1}, {"DE", EXTENDED, 2},
	{"PSE", EXTENDED, 3}, {"MSR", EXTENDED, 5}, {"PAE", EXTENDED, 6}, {"MCE", EXTENDED, 7}, {"APIC", EXTENDED, 9},
	{"SysEnterSysExit", EDX, 11}, {"SysCallSysRet", EXTENDED, 11}, {"MTRR", EXTENDED, 12}, {"PGE", EXTENDED, 13}, {"MCA", EXTENDED, 14},
	{"PAT", EXTENDED, 16}, {"PSE36", EXTENDED, 17}, {"FXSR", EXTENDED, 24}};

UInt32 Word(const CpuIdResult& cpu, FEATUREWORD word)
{
	switch (word)
	{
		case EDX:
			return cpu._leaf1Edx;
		case ECX:
			return cpu._leaf1Ecx;
		case EXTENDED:
			break;
	}
	return cpu._extendedFeatures;
}

// Expects text to hold an empty string already, since nothing is written when no bit is set. The
// count in used places the next name and also decides whether a separator goes before it.
template <size_t N>
void AppendFeatures(const CpuIdResult& cpu, const FeatureBit (&features)[N], char (&text)[MACHINE_TEXT_CAPACITY])
{
	Int used = 0;
	for (const FeatureBit& feature : features)
	{
		// The shift binds tighter than the mask, so this tests one bit: for SSE2, bit 26 of the
		// EDX word is moved to bit 0 and then isolated.
		if (!(Word(cpu, feature._word) >> feature._bit & 1))
			continue;
		const int n = snprintf(text + used, size_t(MACHINE_TEXT_CAPACITY - used), "%s%s", used ? ", " : "", feature._name);
		if (n < 0 || n >= MACHINE_TEXT_CAPACITY - used)
			break;
		used += n;
	}
}

// The text when it is not empty, fits and is valid UTF-8; else empty.
void CopyName(const char* name, char (&text)[MACHINE_TEXT_CAPACITY])
{
	text[0] = 0;
	// The bounded scan returns the full capacity when no terminator is found, and the next check
	// refuses that. An accepted length therefore leaves room for the terminator that memcpy takes
	// along.
	const size_t length = name ? strnlen(name, MACHINE_TEXT_CAPACITY) : 0;
	if (length == 0 || length >= size_t(MACHINE_TEXT_CAPACITY) || !IsValidUtf8(name, Int(length)))
		return;
	memcpy(text, name, length + 1);
}

void ReadComputerName(const MachineFactSources& sources, char (&text)[MACHINE_TEXT_CAPACITY])
{
	// The zero fill matters: the last byte stays 0 unless the name reaches it, and the check below
	// relies on that.
	char name[MACHINE_TEXT_CAPACITY] = {};
	text[0] = 0;
	// A name cut at the buffer's end is not terminated: it is not taken.
	if (sources._gethostname(name, sizeof(name)) == 0 && name[sizeof(name) - 1] == 0)
		CopyName(name, text);
}

void ReadUserName(const MachineFactSources& sources, char (&text)[MACHINE_TEXT_CAPACITY])
{
	passwd entry{};
	passwd* found = nullptr;
	// The strings of the found entry lie in this buffer, so the name has to be copied out before
	// the function returns.
	char buffer[16384];
	text[0] = 0;
	// A user without an entry gives return value 0 with a null result, so both have to be checked.
	if (sources._getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found)
		CopyName(found->pw_name, text);
}

void FormatOsVersion(const MachineFactSources& sources, char (&text)[MACHINE_TEXT_CAPACITY])
{
	char name[OS_NAME_CAPACITY];
	ReadOsPrettyName(sources._fileRoot, name);
	utsname system{};
	// The kernel release is added only if uname succeeds and its text is valid UTF-8; otherwise
	// the system name stands alone.
	if (sources._uname(&system) == 0 && IsValidUtf8(system.release, Int(strnlen(system.release, sizeof(system.release)))))
		snprintf(text, sizeof(text), "Linux: %s %s", name, system.release);
	else
		snprintf(text, sizeof(text), "Linux: %s", name);
}

// CPUs x cores per package / logical CPUs per package; an unreadable (or 0)
// logical count is taken as the cores, so nothing divides by 0.
Int32 CountPhysicalCores(Int32 processors)
{
	Int32 cores = 1;
	Int32 logical = 1;
	if (SysctlValue32("machdep.cpu.cores_per_package", &cores))
	{
		if (!SysctlValue32("machdep.cpu.logical_per_package", &logical) || logical == 0)
			logical = cores;
	}
	else
		cores = 1;
	// Still 0 here only when the cores were themselves reported as 0; the processor count is then
	// the answer.
	if (logical == 0)
		return processors;
	// With 16 processors, 8 cores and 16 logical CPUs per package this gives 16 * 8 / 16 = 8. The
	// product is formed in Int, so it cannot overflow Int32 before the division.
	return Int32(Int(processors) * cores / logical);
}

} // namespace

const MachineFactSources systemMachineFactSources{&processorCpuIdSource, &uname, &gethostname, &getpwuid_r, ""};

void FormatProcessorFeatures(const CpuIdResult& cpu, char (&text)[MACHINE_TEXT_CAPACITY])
{
	// Covers both a vendor without a list and a processor with no listed bit set: the text is then
	// empty.
	text[0] = 0;
	if (cpu._vendorKind == CPUVENDOR::INTEL)
		AppendFeatures(cpu, INTEL_FEATURES, text);
	else if (cpu._vendorKind == CPUVENDOR::AMD)
		AppendFeatures(cpu, AMD_FEATURES, text);
}

void GatherMachineFacts(const MachineFactSources& sources, MachineFacts& facts)
{
	facts._processors = 1;
	// Set again because a failed call is not relied on to leave the value alone.
	if (!SysctlValue32("hw.ncpu", &facts._processors))
		facts._processors = 1;
	FormatOsVersion(sources, facts._osVersion);
	// An unknown frequency is left out rather than published as 1 Hz.
	UInt hertz = 0;
	facts._hasFrequency = SysctlValue("hw.cpufrequency", &hertz) && hertz > 0;
	facts._frequencyMHz = facts._hasFrequency ? Float64(hertz) / 1000000.0 : 0;
	facts._physicalMemory = GetPhysicalMemorySize();
	ReadComputerName(sources, facts._computerName);
	ReadUserName(sources, facts._userName);
	facts._userId = Int(UInt32(getuid()));
	facts._effectiveUserId = Int(UInt32(geteuid()));
	facts._groupId = Int(UInt32(getgid()));
	facts._effectiveGroupId = Int(UInt32(getegid()));
	facts._physicalCores = CountPhysicalCores(facts._processors);

	CpuIdResult cpu{};
	QueryCpuId(*sources._cpuid, cpu);
	// Working on a copy allows the last byte to be forced to 0, so strlen stays within the array.
	char brand[sizeof(cpu._brand)];
	memcpy(brand, cpu._brand, sizeof(brand));
	brand[sizeof(brand) - 1] = 0;
	if (!IsValidUtf8(brand, Int(strlen(brand))))
		brand[0] = 0;
	CleanCpuBrandString(brand, facts._processorName, MACHINE_TEXT_CAPACITY);
	// Takes the three low 4-bit fields of the version word, without the extended model or family:
	// 0x906EA gives stepping 10, model 14, family 6.
	snprintf(facts._processorType, sizeof(facts._processorType), "%s, stepping %u, model %u, instruction family %u", cpu._vendor,
		cpu._version & 0xF, (cpu._version >> 4) & 0xF, (cpu._version >> 8) & 0xF);
	FormatProcessorFeatures(cpu, facts._processorFeatures);
	facts._flags = cpuFeatureFlags;
}

} // namespace tarvo
