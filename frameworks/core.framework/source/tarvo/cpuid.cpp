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
constinit InitializationEntity cpuidInitialization{};

// What the read needs started before it: the application that answers the
// machine information, the dictionary its entries are read from, and the
// entries' key and value types. Without them the machine information would
// come back empty and clear every flag.
constinit EntityReference applicationReference{};
constinit EntityReference dictionaryReference{};
constinit EntityReference boolTypeReference{};
constinit EntityReference internedIdTypeReference{};

const bool registered = [] {
	DefineEntity(&cpuidDependency, EntityBase::KIND::DEPENDENCY, Id("cpuidinit"), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH,
		EntityBase::FLAGS::DEPENDENCY_TARGET);
	ReferenceDependency(&cpuidReference, ".cpuidinit", &PRIVATE_TARVO_UNIT, &cpuidDependency);
	ReferenceInterface(&applicationReference, "tarvo.Application#1", &PRIVATE_TARVO_UNIT, "tarvo/application", &applicationBinding, false);
	ReferenceInterface(&dictionaryReference, "tarvo.DataDictionaryInterface#1", &PRIVATE_TARVO_UNIT, "tarvo/datadictionary",
		&dataDictionaryInterfaceBinding, false);
	ReferenceObject(&boolTypeReference, &PRIVATE_TARVO_UNIT, "tarvo.DataTypes:tarvo.Bool", "tarvo/datatype", false);
	ReferenceObject(&internedIdTypeReference, &PRIVATE_TARVO_UNIT, "tarvo.DataTypes:tarvo.InternedId", "tarvo/datatype", false);
	DefineInitialization(&cpuidInitialization, TARVO_UNIT_PATH, &LoadCpuFeatureFlags, nullptr, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
