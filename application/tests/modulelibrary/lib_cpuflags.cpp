// A module library that prints, once its copy of the core has read them at
// the start, its nine processor flags and the machine information's nine
// support entries, each as 0 or 1 in the flags' order.
#include <cstdio>

#include "tarvo/baseref.h"
#include "tarvo/cpuid.h"
#include "tarvo/datadictionary.h"
#include "tarvo/machineinfo.h"

namespace
{
constinit tarvo::ModuleEntity cpuFlagsModule{};
}

TARVO_TRANSLATION_UNIT(cpuFlagsModule)

namespace
{

using namespace tarvo;

constinit EntityReference cpuidReference{};
constinit InitializationEntity printStart{};

Bool PrintFlags()
{
	const CpuFeatureFlags& f = cpuFeatureFlags;
	const Bool flags[] = {f.sse2, f.sse3, f.sse41, f.sse42, f.avx, f.fma, f.aes, f.pclmulqdq, f.avx2};
	const InternedId* const keys[] = {&machineInfoSupportSse2Key, &machineInfoSupportSse3Key, &machineInfoSupportSse41Key,
		&machineInfoSupportSse42Key, &machineInfoSupportAvxKey, &machineInfoSupportFmaKey, &machineInfoSupportAesKey,
		&machineInfoSupportPclmulqdqKey, &machineInfoSupportAvx2Key};
	Result<DataDictionaryRecord*> info{};
	applicationTable.GetMachineInfo(info);
	char flagText[10] = {};
	char infoText[10] = {};
	for (int i = 0; i < 9; ++i)
	{
		flagText[i] = flags[i] ? '1' : '0';
		infoText[i] = DataDictionary::GetWithDefault(info._value, *keys[i], false) ? '1' : '0';
	}
	if (info._value)
		ReleaseDataDictionaryRef(info._value);
	fprintf(stderr, "library flags: %s\nmachine information: %s\n", flagText, infoText);
	return true;
}

const bool registered = [] {
	DefineModule(&cpuFlagsModule, "net.tarvo.test.cpuflags", &PRIVATE_TARVO_UNIT, 0);
	// Starts after the core copy's flags are read.
	ReferenceDependency(&cpuidReference, ".cpuidinit", &PRIVATE_TARVO_UNIT, &cpuidDependency);
	DefineInitialization(&printStart, TARVO_UNIT_PATH, &PrintFlags, nullptr, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
