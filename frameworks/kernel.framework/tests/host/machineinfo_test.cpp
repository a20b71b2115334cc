// The machine-information dictionary on a started object model over the fake
// system layer: its keys and types, entries left out, one build shared by
// reference, and the processor switches.
#include <string>
#include <vector>

#include "host/configtestsupport.h"
#include "host/fakemachine.h"
#include "implementation/host/cpuid_internal.h"
#include "memory/systemallocator.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/mac_tools.h"
#include "sys_linux/machineinfo.h"
#include "tarvo/bytesvalue.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/machineinfo.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::testing
{
namespace
{

using internal::MACHINEINFOSTATE;

// Builds the machine-information dictionary from the fake system layer and reads its entries back
// as text that names both type and value. The fixture points the builder at its own sources and
// marks the dictionary as not built, so the first GetMachineInfo call in a test does the build and
// later calls share it. Changes to the fake machine or the processor flags therefore have to come
// before that first call. Each caller releases the reference it got, and the fixture's destructor
// drops the shared one and restores the sources, the state and the flags.
class MachineInfoTest : public initializationtest::ObjectModelFixture, public FakeMachineScope
{
protected:
	MachineInfoTest()
	{
		internal::machineFactSources = &_sources;
		internal::machineInfoState.store(MACHINEINFOSTATE::NOT_BUILT);
	}
	~MachineInfoTest() override
	{
		ReleaseMachineInfo();
		internal::machineInfoState.store(MACHINEINFOSTATE::NOT_BUILT);
		internal::machineFactSources = &systemMachineFactSources;
		cpuFeatureFlags = _savedFlags;
	}

	// The value under the key as "<type id> <text>", or "absent".
	static std::string Entry(const DataDictionaryRecord* dictionary, const InternedId& key)
	{
		// A null dictionary and a failed lookup both read as absent, because GetMachineInfo may
		// answer null for the empty dictionary.
		Result<Data> found{nullptr, Data()};
		if (!dictionary || dataDictionaryInterfaceTable.GetData(found, dictionary, ConstDataPtr{GetDeclaredType(internedIdDataType), &key})._error)
			return "absent";
		const DataType* type = found._value.GetType();
		const std::string id = type->GetId().GetCString();
		const void* value = found._value.GetTypedPtr(type);
		if (type == GetDeclaredType(declaredInt32Type))
			return id + " " + std::to_string(*static_cast<const Int32*>(value));
		if (type == GetDeclaredType(declaredInt64Type))
			return id + " " + std::to_string(*static_cast<const Int*>(value));
		if (type == GetDeclaredType(declaredFloat64Type))
			return id + " " + std::to_string(*static_cast<const Float64*>(value));
		if (type == GetDeclaredType(boolDataType))
			return id + (*static_cast<const Bool*>(value) ? " true" : " false");
		if (type == GetDeclaredType(bytesValueDataType))
			return id + " " + std::to_string(static_cast<const BytesValue*>(value)->_value);
		// Whatever matched none of the types above is read as a String pointer. The dictionary
		// keeps its own reference to the text, so one is added for TakeUtf8 to use up.
		String* text = *static_cast<String* const*>(value);
		AddReference(text);
		return id + " " + TakeUtf8(text);
	}

	// Accepts null, which stands for the empty dictionary and holds no reference.
	static void Release(DataDictionaryRecord* dictionary)
	{
		if (dictionary)
			ReleaseDataDictionaryRef(dictionary);
	}

	static Bool IsEmpty(const DataDictionaryRecord* dictionary) { return !dictionary || dataDictionaryInterfaceTable.IsEmpty(dictionary); }

	const MachineFactSources _sources = Sources();
	// Copied when the fixture is constructed, before a test body can change the global flags.
	const CpuFeatureFlags _savedFlags = cpuFeatureFlags;
};

TEST_F(MachineInfoTest, EveryKeyHoldsItsFactWithItsType)
{
	// Set before the build, since the flags are stored in the dictionary then. On and off are
	// mixed because equal values would hide a key that reads another key's flag.
	cpuFeatureFlags = CpuFeatureFlags{true, false, true, false, true, false, true, false, true};
	DataDictionaryRecord* info = GetMachineInfo();
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(internal::machineInfoState.load(), MACHINEINFOSTATE::BUILT);
	const int cpus = AffinityCpus();
	const std::string text = "tarvo.StringInterface#1C ";
	// Each row states the exact type as well as the value, so a number stored as Int64 instead of
	// Int32 fails. std::to_string prints a Float64 with six decimals, hence 4700.000000.
	const struct
	{
		InternedId& _key;
		std::string _entry;
	} rows[] = {
		{machineInfoNumberOfProcessorsKey, "tarvo.Int32 " + std::to_string(cpus)},
		{machineInfoOsVersionKey, text + "Linux: Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64"},
		{machineInfoProcessorFreqMhzKey, "tarvo.Float64 4700.000000"},
		{machineInfoPhysicalMemoryKey, "tarvo.BytesValue " + std::to_string(GetPhysicalMemorySize())},
		{machineInfoComputerNameKey, text + "buildhost"},
		{machineInfoUserNameKey, text + "builder"},
		{machineInfoUserIdKey, "tarvo.Int64 " + std::to_string(getuid())},
		{machineInfoEffectiveUserIdKey, "tarvo.Int64 " + std::to_string(geteuid())},
		{machineInfoGroupIdKey, "tarvo.Int64 " + std::to_string(getgid())},
		{machineInfoEffectiveGroupIdKey, "tarvo.Int64 " + std::to_string(getegid())},
		{machineInfoNumberOfPhysicalCoresKey, "tarvo.Int32 " + std::to_string(cpus * 8 / 16)},
		{machineInfoProcessorNameKey, text + "Acme Fast X1 CPU"},
		{machineInfoProcessorTypeKey, text + "GenuineIntel, stepping 10, model 14, instruction family 6"},
		{machineInfoProcessorFeaturesKey, text + "FPU, MMX"},
		{machineInfoSupportAvxKey, "tarvo.Bool true"},
		{machineInfoSupportSse2Key, "tarvo.Bool true"},
		{machineInfoSupportSse3Key, "tarvo.Bool false"},
		{machineInfoSupportSse41Key, "tarvo.Bool true"},
		{machineInfoSupportSse42Key, "tarvo.Bool false"},
		{machineInfoSupportFmaKey, "tarvo.Bool false"},
		{machineInfoSupportAesKey, "tarvo.Bool true"},
		{machineInfoSupportPclmulqdqKey, "tarvo.Bool false"},
		{machineInfoSupportAvx2Key, "tarvo.Bool true"},
	};
	for (const auto& row : rows)
		EXPECT_EQ(Entry(info, row._key), row._entry);
	// This key is made from its id by hand, to show that the dictionary has no entry for the
	// architecture.
	InternedId architecture;
	ASSERT_EQ(architecture.Init(Id("tarvo.machineinfo.processorarchitecture")), nullptr);
	EXPECT_EQ(Entry(info, architecture), "absent");
	Release(info);
}

TEST_F(MachineInfoTest, UnknownFrequencyAndNamesHaveNoEntry)
{
	// Both places that could give a frequency are emptied. The new cpuinfo also lacks the sibling
	// and core lines, so the physical cores below equal the CPU count.
	_root.Make("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "");
	_root.Make("proc/cpuinfo", "processor\t: 0\n");
	_system.hostName = nullptr;
	_system.userName = "";
	DataDictionaryRecord* info = GetMachineInfo();
	for (InternedId* key : {&machineInfoProcessorFreqMhzKey, &machineInfoComputerNameKey, &machineInfoUserNameKey})
		EXPECT_EQ(Entry(info, *key), "absent");
	EXPECT_EQ(Entry(info, machineInfoNumberOfPhysicalCoresKey), "tarvo.Int32 " + std::to_string(AffinityCpus()));
	// AVX2 comes well after the entries left out, so finding it shows that a missing fact does not
	// end the build.
	EXPECT_EQ(Entry(info, machineInfoSupportAvx2Key).rfind("tarvo.Bool ", 0), 0u) << "the keys after them are stored";
	Release(info);
}

TEST_F(MachineInfoTest, OneBuildIsSharedUntilTheToolsAreFreed)
{
	DataDictionaryRecord* first = GetMachineInfo();
	// Changed after the build, so a second gathering would show up as the new name.
	_system.hostName = "renamed";
	DataDictionaryRecord* second = GetMachineInfo();
	EXPECT_EQ(second, first);
	EXPECT_EQ(Entry(second, machineInfoComputerNameKey), "tarvo.StringInterface#1C buildhost") << "gathered once";
	Release(second);
	// Drops the shared reference but leaves the state at BUILT. The next call therefore starts no
	// new build and has only null to give, while the reference held in first stays valid.
	FreeMacTools();
	EXPECT_EQ(internal::machineInfoState.load(), MACHINEINFOSTATE::BUILT) << "the state is kept";
	EXPECT_EQ(GetMachineInfo(), nullptr) << "the empty dictionary";
	// The caller's reference outlives the release.
	EXPECT_EQ(Entry(first, machineInfoUserNameKey), "tarvo.StringInterface#1C builder");
	Release(first);
}

TEST_F(MachineInfoTest, TheRealMachineHasEveryAlwaysPresentKeyWithItsType)
{
	// Undoes the fixture's redirection before the first call, as the dictionary is built only
	// once.
	internal::systemFileRoot = _savedRoot;
	internal::machineFactSources = &systemMachineFactSources;
	DataDictionaryRecord* info = GetMachineInfo();
	const std::string text = "tarvo.StringInterface#1C ";
	// Only prefixes are compared, since the values differ from host to host. Frequency, computer
	// name and user name are not listed because a real machine may leave them out.
	const struct
	{
		InternedId& _key;
		std::string _prefix;
	} rows[] = {
		{machineInfoNumberOfProcessorsKey, "tarvo.Int32 "},
		{machineInfoOsVersionKey, text + "Linux: "},
		{machineInfoPhysicalMemoryKey, "tarvo.BytesValue "},
		{machineInfoUserIdKey, "tarvo.Int64 "},
		{machineInfoEffectiveUserIdKey, "tarvo.Int64 "},
		{machineInfoGroupIdKey, "tarvo.Int64 "},
		{machineInfoEffectiveGroupIdKey, "tarvo.Int64 "},
		{machineInfoNumberOfPhysicalCoresKey, "tarvo.Int32 "},
		{machineInfoProcessorNameKey, text},
		{machineInfoProcessorTypeKey, text},
		{machineInfoProcessorFeaturesKey, text},
		{machineInfoSupportAvxKey, "tarvo.Bool "},
		{machineInfoSupportSse2Key, "tarvo.Bool "},
		{machineInfoSupportSse3Key, "tarvo.Bool "},
		{machineInfoSupportSse41Key, "tarvo.Bool "},
		{machineInfoSupportSse42Key, "tarvo.Bool "},
		{machineInfoSupportFmaKey, "tarvo.Bool "},
		{machineInfoSupportAesKey, "tarvo.Bool "},
		{machineInfoSupportPclmulqdqKey, "tarvo.Bool "},
		{machineInfoSupportAvx2Key, "tarvo.Bool "},
	};
	for (const auto& row : rows)
	{
		const std::string entry = Entry(info, row._key);
		EXPECT_EQ(entry.rfind(row._prefix, 0), 0u) << entry;
	}
	// The CPUs the process may run on, fewer under a cgroup quota.
	const int cpus = std::stoi(Entry(info, machineInfoNumberOfProcessorsKey).substr(sizeof("tarvo.Int32")));
	// The number is cut out from position 12: sizeof counts the 11 characters of the type id and
	// its terminator, which steps over the blank as well. A quota can lower the count below the
	// affinity set but never below one.
	EXPECT_GE(cpus, 1);
	EXPECT_LE(cpus, AffinityCpus());
	EXPECT_NE(Entry(info, machineInfoPhysicalMemoryKey), "tarvo.BytesValue 0");
	Release(info);
}

TEST_F(MachineInfoTest, AFailedBuildAnswersTheEmptyDictionaryAndTheNextCallBuildsAgain)
{
	// Every allocation from the n-th on is refused, for growing n, until a
	// build needs none of the refused ones.
	Int refusedBuilds = 0;
	// The limit ends the loop if no build ever succeeds, and the check of the state after it then
	// fails.
	for (Int successes = 0; successes < 2000; ++successes)
	{
		// With 0 the very first allocation is refused, with 1 the second, and so on, so the build
		// is broken off at each of its allocations in turn.
		_allocator.FailAllocationsAfter(successes);
		DataDictionaryRecord* info = GetMachineInfo();
		// Has to come before the checks, which may allocate memory themselves.
		_allocator.StopFailing();
		// The state, not the pointer, tells whether the build succeeded. The AVX2 entry then
		// stands for a dictionary filled to its end.
		if (internal::machineInfoState.load() == MACHINEINFOSTATE::BUILT)
		{
			EXPECT_EQ(Entry(info, machineInfoSupportAvx2Key).rfind("tarvo.Bool ", 0), 0u) << "complete after " << successes;
			Release(info);
			break;
		}
		// The dictionary and its 23 entries need at least 24 allocations, and each one refused
		// costs one failed build, so the count must end above 23.
		++refusedBuilds;
		// A failed build has to go back to this state, otherwise the next round would not try
		// again.
		EXPECT_EQ(internal::machineInfoState.load(), MACHINEINFOSTATE::NOT_BUILT) << successes;
		EXPECT_TRUE(IsEmpty(info)) << "nothing half-built after " << successes;
		Release(info);
	}
	EXPECT_EQ(internal::machineInfoState.load(), MACHINEINFOSTATE::BUILT);
	// The dictionary and one entry per stored key each need memory.
	EXPECT_GT(refusedBuilds, 23);
}

// Makes the inherited Scan public so that the test body can call it.
struct SwitchScope : ConfigDatabaseScope
{
	using ConfigDatabaseScope::Scan;
};

TEST_F(MachineInfoTest, TheFlagsAreTheHostsAfterTheirSwitches)
{
	// All flags start on, so an entry that reads false can only come from the switch.
	cpuFeatureFlags = CpuFeatureFlags{true, true, true, true, true, true, true, true, true};
	{
		SwitchScope scope;
		testkit::StdoutCapture capture;
		// Switching off SSE4.2 also takes SSE2, SSE3 and SSE4.1 with it, while AVX, FMA, AES,
		// PCLMULQDQ and AVX2 stay on.
		ASSERT_TRUE(scope.Scan({"g_disableSSE4_2=true"}));
		capture.Finish();
		// Runs inside the block, while the scanned option is still in force. The result is kept in
		// the global flags, which the build below reads.
		ApplyCpuFeatureOptions(cpuFeatureFlags);
	}
	DataDictionaryRecord* info = GetMachineInfo();
	for (InternedId* key : {&machineInfoSupportSse2Key, &machineInfoSupportSse3Key, &machineInfoSupportSse41Key, &machineInfoSupportSse42Key})
		EXPECT_EQ(Entry(info, *key), "tarvo.Bool false");
	for (InternedId* key : {&machineInfoSupportAvxKey, &machineInfoSupportFmaKey, &machineInfoSupportAesKey, &machineInfoSupportPclmulqdqKey,
			 &machineInfoSupportAvx2Key})
		EXPECT_EQ(Entry(info, *key), "tarvo.Bool true");
	Release(info);
}

} // namespace
} // namespace tarvo::testing
