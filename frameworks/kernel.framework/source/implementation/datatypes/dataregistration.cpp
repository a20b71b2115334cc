#include "implementation/datatypes/dataregistration.h"

#include "implementation/datatypes/datatypeentry.h"
#include "implementation/kernelmodule.h"
#include "implementation/usedentities.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/datatypelib.h"
#include "tarvo/entity.h"
#include "tarvo/parametrictype.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr UInt INTEGRAL = 0x7ac000000000000;
constexpr UInt FLOATING = 0x7b4000000000000;
constexpr UInt PLAIN_CONTENT = 0x320000000000000;
constexpr UInt PLAIN_SPAN = 0x120000000000000;
constexpr UInt DATA_POINTER = 0x280000000000010;

struct Row
{
	const char* _name;
	Int _size;
	Int _alignment;
	UInt _flags;
	const DataTypeOperations* _operations;
};

namespace ops = builtintypes;

constexpr Row BUILTIN_ROWS[BUILTIN_TYPE_COUNT] = {
	{"tarvo.Utf16Char", 2, 2, INTEGRAL, &ops::utf16Char},
	{"tarvo.Utf32Char", 4, 4, INTEGRAL, &ops::utf32Char},
	{"tarvo.IDENT_VOID", 1, 1, PLAIN_CONTENT, &ops::identVoid},
	{"tarvo.Id", 16, 8, 0, &ops::id},
	{"tarvo.InternedId", 8, 8, 0x720000000000000, &ops::internedId},
	{"tarvo.Data", 16, 8, VALUEKIND::DATA, &ops::data},
	{"tarvo.ConstDataPtr", 16, 8, DATA_POINTER, &ops::dataPtr},
	{"tarvo.DataPtr", 16, 8, DATA_POINTER, &ops::dataPtr},
	{"tarvo.MoveDataPtr", 16, 8, DATA_POINTER, &ops::dataPtr},
	{"tarvo.ForwardingDataPtr", 24, 8, DATA_POINTER, &ops::forwardingDataPtr},
	{"tarvo.Char", 1, 1, INTEGRAL, &ops::charType},
	{"tarvo.UChar", 1, 1, INTEGRAL, &ops::uCharType},
	{"tarvo.Int16", 2, 2, INTEGRAL, &ops::int16},
	{"tarvo.Int32", 4, 4, INTEGRAL, &ops::int32},
	{"tarvo.Int64", 8, 8, INTEGRAL, &ops::int64},
	{"tarvo.Int", 8, 8, INTEGRAL, &ops::int64},
	{"tarvo.UInt16", 2, 2, INTEGRAL, &ops::uInt16},
	{"tarvo.UInt32", 4, 4, INTEGRAL, &ops::uInt32},
	{"tarvo.UInt64", 8, 8, INTEGRAL, &ops::uInt64},
	{"tarvo.UInt", 8, 8, INTEGRAL, &ops::uInt64},
	{"tarvo.Float32", 4, 4, FLOATING, &ops::float32},
	{"tarvo.Float64", 8, 8, FLOATING, &ops::float64},
	{"tarvo.Float", 8, 8, FLOATING, &ops::float64},
	{"tarvo.TimeValue", 8, 8, PLAIN_SPAN, &ops::timeValue},
	{"tarvo.BytesValue", 8, 8, PLAIN_SPAN, &ops::bytesValue},
	{"tarvo.Bool", 1, 1, INTEGRAL, &ops::boolType},
	{"tarvo.DelegateBase", 64, 8, 0, &ops::delegateBase},
	{"tarvo.UniversalDateTime", 8, 8, PLAIN_CONTENT, &ops::universalDateTime},
	{"tarvo.SourceLocation", 24, 8, 0x300000000000000, &ops::sourceLocation},
	{"tarvo.Member", 24, 8, VALUEKIND::SAME_LAYOUT, &ops::member},
	{"tarvo.UnitType", 1, 1, PLAIN_CONTENT, &ops::unitType},
};

constexpr Row FIXED_ROWS[FIXED_TYPE_COUNT] = {
	{"tarvo.DataType", 8, 8, 0x7a4000000000000, &ops::dataType},
	{"void", 0, 0, 0x20000000000001, &ops::voidType},
	{"std::nullptr_t", 8, 8, 0x20000000000000, &ops::nullptrType},
	{"Generic", 0, 0, 0x20000000000002, &ops::generic},
	{"GenericArithmetic", 1, 0, 0x20000000000004, &ops::generic},
	{"tarvo.ParametricType", 8, 8, 0x420000000000000, &ops::parametricType},
};

// The registry's interface and the library that builds the member structure.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
	{true, "tarvo.DataTypeLib#1", "tarvo/datatypelib"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
const bool usedEntitiesReferenced = ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);

constinit DataType builtinRecords[BUILTIN_TYPE_COUNT]{};
constinit DataType fixedRecords[FIXED_TYPE_COUNT]{};
// The slot that the core's declaration of the record type reads.
constinit const void* dataTypeRecordSlot = nullptr;

void Fill(DataType& record, const Row& row)
{
	record._id = Id(row._name);
	record._size = row._size;
	record._alignment = row._alignment;
	record._flags = row._flags;
	record._operations = *row._operations;
	record.InstallDefaultOperations();
}

// Registered entries; "tarvo.Member" gets its structure from the data-type
// library when its entry starts.
constinit DataTypeEntry entries[BUILTIN_TYPE_COUNT]{};
constinit InitializationEntity initialization{};

const bool filled = [] {
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		Fill(builtinRecords[i], BUILTIN_ROWS[i]);
	for (Int i = 0; i < FIXED_TYPE_COUNT; ++i)
		Fill(fixedRecords[i], FIXED_ROWS[i]);
	dataTypeRecordSlot = &fixedRecords[Int(FIXEDTYPE::DATATYPE)];
	dataTypeDataType._value = &dataTypeRecordSlot;
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		DefineDataTypeEntry(&entries[i], &builtinRecords[i], &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	entries[BUILTIN_MEMBER_INDEX]._get = &BuildMemberDescription;
	DefineInitialization(&initialization, TARVO_UNIT_PATH, &internal::StartDataRegistration, &internal::FreeDataRegistration,
		&PRIVATE_TARVO_UNIT);
	return true;
}();

// What is left at process exit: the records' owned data and the entries' ids.
struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		for (DataTypeEntry& entry : entries)
			ReleaseEntityId(&entry);
		for (DataType& record : builtinRecords)
			record.ReleaseOwnedData();
		for (DataType& record : fixedRecords)
			record.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

const DataType* GetFixedDataType(FIXEDTYPE which)
{
	return &fixedRecords[Int(which)];
}

DataType* GetBuiltinDataType(Int index)
{
	return &builtinRecords[index];
}

ErrorMarker BuildMemberDescription(DataType* member)
{
	const Member members[2] = {{GetFixedDataType(FIXEDTYPE::DATATYPE), Id("type")}, {&builtinRecords[BUILTIN_ID_INDEX], Id("name")}};
	const DataTypeResult structure = dataTypeLibTable.GetTupleTypeFromArray(ValueBlock{members, 2});
	if (structure._error)
		return structure._error;
	static constexpr Int OFFSETS[2] = {0, 8};
	member->SetMembers(structure._type, structure._type->_members, OFFSETS);
	return nullptr;
}

namespace internal
{

// The numeric conversions between the number types will be registered here.
Bool StartDataRegistration()
{
	return true;
}

void FreeDataRegistration()
{
	for (DataType& record : fixedRecords)
		record.ReleaseOwnedData();
}

} // namespace internal

} // namespace tarvo
