// DataTypeLibImpl: the registration of "tarvo.DataTypeLib#1" under the id
// "tarvo.DataTypeLib" with its 29 slots, the interface's own data type, and
// the initialisation callback that makes the caches and the member names.
// They are freed by the object model's end after every entity: an entity
// freed later than the library may hold values of the types it made, as
// after a start that initialised the library after such entities. Slots
// whose types come with later work answer a function-not-implemented error
// or null.
#include "implementation/datatypes/datatypelib_impl.h"

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "memory/memoryglobals.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.DataTypeLib#1";
constexpr Int SLOT_COUNT = 29;

constexpr Int CACHE_CAPACITIES[TYPE_CACHE_COUNT] = {4000, 1000, 1000, 1000, 1000, 100};
// What the nodes of a cache hold beside their record and name.
constexpr TypeCache::ReleaseKey CACHE_KEY_RELEASES[TYPE_CACHE_COUNT] = {&FreeInterfaceSetKey, nullptr, nullptr, &FreeFunctionKey, nullptr, nullptr};

constinit TypeCache typeCaches[TYPE_CACHE_COUNT];

// What the library calls: the registry of data types. References to entities
// no module defines would keep the library from starting.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
const bool usedEntitiesReferenced = ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);

template <FIXEDTYPE WHICH>
const DataType* Fixed()
{
	return GetFixedDataType(WHICH);
}

void FillSlots(DataTypeLibTable& t)
{
	t.GetDataTypeType = &Fixed<FIXEDTYPE::DATATYPE>;
	t.GetVoidType = &Fixed<FIXEDTYPE::VOID>;
	t.GetNullptrType = &Fixed<FIXEDTYPE::NULLPTR>;
	t.GetGenericType = &Fixed<FIXEDTYPE::GENERIC>;
	t.GetGenericArithmeticType = &Fixed<FIXEDTYPE::GENERIC_ARITHMETIC>;
	t.GetParametricTypeType = &Fixed<FIXEDTYPE::PARAMETRIC_TYPE>;
	t.GetTupleTypeFromBlock = &GetTupleTypeFromBlock;
	t.GetTupleType = &GetTupleType;
	t.GetTupleTypeFromArray = &GetTupleTypeFromArray;
	t.GetStructTypeFromMembers = &GetStructTypeFromMembers;
	t.GetMemberOffsets = &GetMemberOffsets;
	t.GetFunctionType = &GetFunctionType;
	t.GetDelegateType = &GetDelegateType;
	t.GetDelegateTypeOrNull = &GetDelegateTypeOrNull;
	t.InvokeDelegate = &InvokeDelegate;
	t.CreateDelegateValue = &CreateDelegateValue;
	t.GetVectorType = &GetVectorType;
	t.GetVectorTypeOrNull = &GetVectorTypeOrNull;
	t.GetInterfaceSetType = &GetInterfaceSetType;
	t.ParseDataType = &ParseDataType;
	t.FindDataType = &FindDataType;
	t.GetMemberName = &GetMemberName;
	t.GetStorableType = &GetStorableType;
	t.MoveToData = &MoveToData;
	t.MoveFromData = &MoveFromData;
	t.IsSimilar = &IsSimilar;
	t.AllocMemberList = &AllocMemberList;
	t.FinalizeMemberList = &FinalizeMemberList;
	t.CreateMemberListFromBlock = &CreateMemberListFromBlock;
}

// DataTypeLibImpl: its function slots lie right before its record.
constinit StaticImplementation<DataTypeLibTable, SLOT_COUNT> dataTypeLibImpl{};
// The interface's own type: "uninitialized" and size 0 until the kernel fills it.
DataType interfaceType{Id("uninitialized")};

InterfaceStart Start(InterfaceImplementation*)
{
	return {internal::StartDataTypeLib(), nullptr};
}

const bool registered = [] {
	FillSlots(dataTypeLibImpl._slots);
	DefineStaticImplementation(dataTypeLibImpl,
		{INTERFACE_ID, "tarvo.DataTypeLib", "DataTypeLibImpl", 0, &BuildPlainInterfaceType, &interfaceType, &Start, nullptr},
		dataTypeLibMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

void FreeCaches()
{
	for (TypeCache& cache : typeCaches)
		cache.Clear();
}

// What is still there at exit goes with the process; the caches are
// released only while the system table can still free their blocks.
struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		if (systemMethodTable.Free)
			FreeCaches();
		interfaceType.ReleaseOwnedData();
		ReleaseEntityId(&dataTypeLibImpl._record);
	}
} releaseAtExit;

} // namespace

InterfaceImplementation& GetDataTypeLibImplementationRecord()
{
	return dataTypeLibImpl._record;
}

TypeCache& GetTypeCache(TYPECACHE which)
{
	return typeCaches[Int(which)];
}

namespace internal
{

ErrorMarker StartDataTypeLib()
{
	// A cache made on demand before the start keeps its table: its records are handed out.
	for (Int c = 0; c < TYPE_CACHE_COUNT - 1; ++c)
		if (!typeCaches[c].IsCreated() && !typeCaches[c].Create(CACHE_CAPACITIES[c], CACHE_KEY_RELEASES[c]))
			return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	if (!CreateMemberNames())
		return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	const Int vector = Int(TYPECACHE::VECTOR);
	if (!typeCaches[vector].IsCreated() && !typeCaches[vector].Create(CACHE_CAPACITIES[vector], nullptr))
		return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	return nullptr;
}

void FreeDataTypeLib()
{
	FreeMemberNames();
	FreeCaches();
}

} // namespace internal

} // namespace tarvo
