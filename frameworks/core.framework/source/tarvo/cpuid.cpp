#include "tarvo/cpuid.h"

#include "tarvo/baseref.h"
#include "tarvo/datadictionary.h"
#include "tarvo/machineinfo.h"

TARVO_TRANSLATION_UNIT(::tarvo::coreFrameworkModule)

namespace tarvo
{

constinit CpuFeatureFlags cpuFeatureFlags{};
constinit EntityBase cpuidDependency{};

Bool LoadCpuFeatureFlags()
{
	Result<DataDictionaryRecord*> info{};
	if (applicationTable.GetMachineInfo)
		applicationTable.GetMachineInfo(info);
	const DataDictionaryRecord* const dictionary = info._value;
	const struct
	{
		Bool& _flag;
		const InternedId& _key;
	} entries[] = {
		{cpuFeatureFlags.sse2, machineInfoSupportSse2Key},
		{cpuFeatureFlags.sse3, machineInfoSupportSse3Key},
		{cpuFeatureFlags.sse41, machineInfoSupportSse41Key},
		{cpuFeatureFlags.sse42, machineInfoSupportSse42Key},
		{cpuFeatureFlags.avx, machineInfoSupportAvxKey},
		{cpuFeatureFlags.fma, machineInfoSupportFmaKey},
		{cpuFeatureFlags.aes, machineInfoSupportAesKey},
		{cpuFeatureFlags.pclmulqdq, machineInfoSupportPclmulqdqKey},
		{cpuFeatureFlags.avx2, machineInfoSupportAvx2Key},
	};
	// Without a dictionary every read gives its default: all false.
	for (const auto& entry : entries)
		entry._flag = DataDictionary::GetWithDefault(dictionary, entry._key, false);
	if (info._value)
		ReleaseDataDictionaryRef(info._value);
	return true;
}

} // namespace tarvo

namespace
{

using namespace tarvo;

constinit EntityReference cpuidReference{};

const bool registered = [] {
	DefineEntity(&cpuidDependency, EntityBase::KIND::DEPENDENCY, Id("cpuidinit"), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH,
		EntityBase::FLAGS::DEPENDENCY_TARGET);
	ReferenceDependency(&cpuidReference, ".cpuidinit", &PRIVATE_TARVO_UNIT, &cpuidDependency);
	return true;
}();

} // namespace
