/*
 * Builds one shared dictionary of machine facts on demand and hands out references to it.
 * GetMachineInfo moves an atomic state from NOT_BUILT to BUILDING, and the caller that wins this
 * step gathers the facts and stores them, while others yield and look again. Success publishes
 * BUILT; failure empties the dictionary and returns the state to NOT_BUILT, so a later request can
 * retry. The plain machineInfo pointer depends on that state for its ordering between threads.
 */
#include "sys_linux/machineinfo.h"

#include "tarvo/baseref.h"
#include "tarvo/bytesvalue.h"
#include "tarvo/cpuyield.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/machineinfo.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

namespace
{

using internal::MACHINEINFOSTATE;

// Written only by the caller that holds the state at BUILDING, or by the end.
constinit DataDictionaryRecord* machineInfo = nullptr;

// Set and SetValue both give a value that tests false on success, hence the negations. A null type
// counts as a failure to store.
Bool Store(DataDictionaryRecord* dictionary, const InternedId& key, const DataType* type, const void* value)
{
	if (!type)
		return false;
	Data data;
	return !data.Set(type, value) && !DataDictionary::SetValue(dictionary, key, data);
}

Bool Store(DataDictionaryRecord* dictionary, const InternedId& key, ObjectDeclaration& type, const void* value)
{
	return Store(dictionary, key, GetDeclaredType(type), value);
}

Bool StoreText(DataDictionaryRecord* dictionary, const InternedId& key, const char* text)
{
	String* string = nullptr;
	if (!AppendTextToString(string, text))
		return false;
	// The value handed over is the address of the reference, not the string itself. The local
	// reference is released whether or not storing worked.
	const Bool stored = Store(dictionary, key, GetStringValueType(), &string);
	ReleaseStringRef(string);
	return stored;
}

// A name that is not known has no entry.
Bool StoreName(DataDictionaryRecord* dictionary, const InternedId& key, const char* name)
{
	// An empty name counts as success, so a missing computer or user name does not make the whole
	// build fail.
	return !name[0] || StoreText(dictionary, key, name);
}

Bool StoreFlags(DataDictionaryRecord* dictionary, const CpuFeatureFlags& flags)
{
	const struct
	{
		InternedId& _key;
		Bool _value;
	} entries[] = {
		{machineInfoSupportAvxKey, flags.avx},
		{machineInfoSupportSse2Key, flags.sse2},
		{machineInfoSupportSse3Key, flags.sse3},
		{machineInfoSupportSse41Key, flags.sse41},
		{machineInfoSupportSse42Key, flags.sse42},
		{machineInfoSupportFmaKey, flags.fma},
		{machineInfoSupportAesKey, flags.aes},
		{machineInfoSupportPclmulqdqKey, flags.pclmulqdq},
		{machineInfoSupportAvx2Key, flags.avx2},
	};
	// A false flag is stored too, so after success each listed key is present.
	for (const auto& entry : entries)
		if (!Store(dictionary, entry._key, boolDataType, &entry._value))
			return false;
	return true;
}

// The values in their fixed order; the first that cannot be stored ends it.
Bool Fill(DataDictionaryRecord* dictionary, const MachineFacts& facts)
{
	const BytesValue memory{Int(facts._physicalMemory)};
	// The && chain gives both the order and the early stop. An unknown frequency is skipped as a
	// success and gets no entry.
	return Store(dictionary, machineInfoNumberOfProcessorsKey, declaredInt32Type, &facts._processors) &&
		   StoreText(dictionary, machineInfoOsVersionKey, facts._osVersion) &&
		   (!facts._hasFrequency || Store(dictionary, machineInfoProcessorFreqMhzKey, declaredFloat64Type, &facts._frequencyMHz)) &&
		   Store(dictionary, machineInfoPhysicalMemoryKey, bytesValueDataType, &memory) &&
		   StoreName(dictionary, machineInfoComputerNameKey, facts._computerName) &&
		   StoreName(dictionary, machineInfoUserNameKey, facts._userName) &&
		   Store(dictionary, machineInfoUserIdKey, declaredInt64Type, &facts._userId) &&
		   Store(dictionary, machineInfoEffectiveUserIdKey, declaredInt64Type, &facts._effectiveUserId) &&
		   Store(dictionary, machineInfoGroupIdKey, declaredInt64Type, &facts._groupId) &&
		   Store(dictionary, machineInfoEffectiveGroupIdKey, declaredInt64Type, &facts._effectiveGroupId) &&
		   Store(dictionary, machineInfoNumberOfPhysicalCoresKey, declaredInt32Type, &facts._physicalCores) &&
		   StoreText(dictionary, machineInfoProcessorNameKey, facts._processorName) &&
		   StoreText(dictionary, machineInfoProcessorTypeKey, facts._processorType) &&
		   StoreText(dictionary, machineInfoProcessorFeaturesKey, facts._processorFeatures) && StoreFlags(dictionary, facts._flags);
}

// The caller receives a reference of its own, separate from the one machineInfo holds; with no
// dictionary the result is null.
DataDictionaryRecord* NewReference()
{
	if (machineInfo)
		AddReference(machineInfo);
	return machineInfo;
}

// Runs with the state at BUILDING.
DataDictionaryRecord* Build()
{
	MachineFacts facts{};
	GatherMachineFacts(*internal::machineFactSources, facts);
	DataDictionaryRecord* const dictionary = MakeDataDictionaryWritable(&machineInfo, true);
	if (dictionary && Fill(dictionary, facts))
	{
		// The release store pairs with the acquire load in GetMachineInfo: a thread that sees
		// BUILT also sees the pointer and the entries written before it.
		internal::machineInfoState.store(MACHINEINFOSTATE::BUILT, std::memory_order_release);
		return NewReference();
	}
	// Nothing half-built is handed out; the next request tries again.
	if (dictionary)
		dataDictionaryInterfaceTable.Reset(dictionary);
	// The reference has to be taken before NOT_BUILT is published. After that store another caller
	// may enter BUILDING and work on machineInfo at the same time.
	DataDictionaryRecord* const empty = NewReference();
	internal::machineInfoState.store(MACHINEINFOSTATE::NOT_BUILT, std::memory_order_release);
	return empty;
}

} // namespace

namespace internal
{
// Constant initialisation lets both variables be used by code that runs during dynamic
// initialisation.
constinit std::atomic<MACHINEINFOSTATE> machineInfoState{MACHINEINFOSTATE::NOT_BUILT};
constinit const MachineFactSources* machineFactSources = &systemMachineFactSources;
} // namespace internal

DataDictionaryRecord* GetMachineInfo()
{
	CpuYield yield;
	for (;;)
	{
		MACHINEINFOSTATE state = internal::machineInfoState.load(std::memory_order_acquire);
		if (state == MACHINEINFOSTATE::BUILT)
			return NewReference();
		// Several threads may read NOT_BUILT, but the exchange succeeds for one of them; the
		// others go round again. A caller that waited on a failed build can thus become the next
		// builder.
		if (state == MACHINEINFOSTATE::NOT_BUILT &&
			internal::machineInfoState.compare_exchange_strong(state, MACHINEINFOSTATE::BUILDING, std::memory_order_acquire))
			return Build();
		yield.Step();
	}
}

// The pointer is cleared before the reference is dropped, so it does not go on naming a dictionary
// this module no longer holds. BUILT is kept, which is why later calls return null instead of
// gathering again.
void ReleaseMachineInfo()
{
	DataDictionaryRecord* const dictionary = machineInfo;
	machineInfo = nullptr;
	if (dictionary)
		ReleaseDataDictionaryRef(dictionary);
}

} // namespace tarvo
