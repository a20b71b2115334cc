// What the machine information says of the computer, gathered from the
// processor, the kernel, the password database and the platform layer's
// system values.
#pragma once

#include <pwd.h>
#include <sys/utsname.h>

#include "implementation/host/cpuid_internal.h"
#include "sys_linux/osrelease.h"

namespace tarvo
{

// Where the facts come from; tests inject fakes.
struct MachineFactSources
{
	const CpuIdSource* _cpuid;
	int (*_uname)(utsname* name);
	int (*_gethostname)(char* name, size_t length);
	int (*_getpwuid_r)(uid_t uid, passwd* entry, char* buffer, size_t length, passwd** result);
	// Prefix of the os-release paths; empty in the product.
	const char* _fileRoot;
};

extern const MachineFactSources systemMachineFactSources;

inline constexpr Int MACHINE_TEXT_CAPACITY = 512;

struct MachineFacts
{
	Int32 _processors;
	// "Linux: <PRETTY_NAME> <kernel release>".
	char _osVersion[MACHINE_TEXT_CAPACITY];
	Bool _hasFrequency;
	Float64 _frequencyMHz;
	UInt _physicalMemory;
	// Empty when missing or not valid UTF-8.
	char _computerName[MACHINE_TEXT_CAPACITY];
	char _userName[MACHINE_TEXT_CAPACITY];
	Int _userId;
	Int _effectiveUserId;
	Int _groupId;
	Int _effectiveGroupId;
	Int32 _physicalCores;
	char _processorName[MACHINE_TEXT_CAPACITY];
	char _processorType[MACHINE_TEXT_CAPACITY];
	char _processorFeatures[MACHINE_TEXT_CAPACITY];
	// The host's flags after their switches.
	CpuFeatureFlags _flags;
};

void GatherMachineFacts(const MachineFactSources& sources, MachineFacts& facts);

// The feature names of the vendor's list for the set bits, ", "-separated.
void FormatProcessorFeatures(const CpuIdResult& cpu, char (&text)[MACHINE_TEXT_CAPACITY]);

} // namespace tarvo
