// The data type of the dictionary record itself, held by pointer in a Data,
// and the reference types of the dictionary and iterator interfaces.
#include "implementation/dictionaries/datadictionarytype.h"

#include "implementation/datatypes/interfacetype.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/dictionaries/datadictionaryserialize.h"
#include "implementation/documents/serializedmembers.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

// Supplies the operations through which generic data code handles dictionary records, references
// to dictionaries and references to iterators. A record type is filled once, on first request,
// while the two reference types are built by passing a fill function to BuildInterfaceType. The
// operations mostly unwrap their untyped arguments and pass them to the record functions. Those a
// kind does not support report a stop or return an error. Describing a reference leads to the
// record type, whose own describe operation lists the stored members.
constexpr SourceLocation CREATE_LOCATION{"datatypefunctions", 110, nullptr};
constexpr SourceLocation BOX_CONSTRUCT_LOCATION{"datatypefunctions", 172, nullptr};
constexpr SourceLocation BOX_COPY_LOCATION{"datatypefunctions", 180, nullptr};
constexpr SourceLocation UNSUPPORTED_LOCATION{"datatypefunctions", 28, nullptr};
constexpr SourceLocation DESCRIBE_REFUSED_LOCATION{"datatypefunctions", 23, nullptr};
constexpr SourceLocation CREATE_REFUSED_LOCATION{"datatypefunctions", 227, nullptr};
constexpr SourceLocation REFERENCE_CREATE_LOCATION{"datatypefunctions", 232, nullptr};
constexpr SourceLocation NO_MEMORY_LOCATION{"resultbase", 972, nullptr};
constexpr const char* STOP_FILE = "datadictionary_impl";
constexpr Int STOP_LINE = 789;
constexpr const char* COMPARE_FILE = "compare";
constexpr Int COMPARE_STOP_LINE = 263;
constexpr Int HASH_STOP_LINE = 301;

DataDictionaryRecord* Records(void* values)
{
	return static_cast<DataDictionaryRecord*>(values);
}

const DataDictionaryRecord* Records(const void* values)
{
	return static_cast<const DataDictionaryRecord*>(values);
}

// Should execution go on after the report, the answer is "not equal".
Bool RefuseEquality()
{
	ReportStop("Stop", STOP_LINE, STOP_FILE);
	return false;
}

Int32 RefuseCompare(const DataType*, const void*, const void*)
{
	ReportStop("Stop", COMPARE_STOP_LINE, COMPARE_FILE);
	// Neither -1, 0 nor 1, so the result cannot be taken for an ordinary ordering.
	return -2;
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(&NO_MEMORY_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

void Construct(const DataType*, void* values, Int count)
{
	// The memory is raw, so each record is built in place; a count of 0 does nothing.
	for (Int i = 0; i < count; ++i)
		new (&Records(values)[i]) DataDictionaryRecord();
}

void Destruct(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
		DestroyRecord(&Records(values)[i]);
}

void MoveConstruct(const DataType*, void* dst, void* src, Int count)
{
	// The destination is raw memory here, so nothing is destroyed first, unlike in MoveFrom.
	for (Int i = 0; i < count; ++i)
		MoveRecord(&Records(dst)[i], &Records(src)[i]);
}

void MoveFrom(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		// Moving a record onto itself must be skipped, since the destroy below would wipe the
		// content about to be moved.
		if (&Records(dst)[i] == &Records(src)[i])
			continue;
		// MoveRecord also fills raw memory in MoveConstruct, so the old content has to be given up
		// before it runs.
		DestroyRecord(&Records(dst)[i]);
		MoveRecord(&Records(dst)[i], &Records(src)[i]);
	}
}

ErrorMarker CopyFrom(const DataType*, void* dst, const void* src, Int count)
{
	// Stops at the first failure without undoing earlier copies: if record 1 of 3 fails, record 0
	// is already replaced and record 2 is untouched.
	for (Int i = 0; i < count; ++i)
		if (ErrorMarker error = CopyRecord(&Records(dst)[i], &Records(src)[i]))
			return error;
	return nullptr;
}

void AddRecordReference(const DataType*, const void* value)
{
	// The table passes the value as const, but the count lives inside the record, hence the cast.
	AddReference(const_cast<DataDictionaryRecord*>(Records(value)));
}

void ReleaseRecordReference(const DataType*, const void* value)
{
	ReleaseCountedBlock(const_cast<DataDictionaryRecord*>(Records(value)), &FreeDictionary);
}

String*& RecordToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	// Both the format pointer and the statement it points to may be null.
	return DictionaryToString(out, Records(value), format ? *format : nullptr);
}

Bool RecordIsEqual(const DataType*, const void* a, const void* b, Int32 mode)
{
	// Only mode 1 is supported for records; any other mode reports a stop and gives false.
	if (mode != 1)
		return RefuseEquality();
	return AreDictionariesEqual(Records(a), Records(b), 1);
}

UInt RecordHashCode(const DataType*, const void* value)
{
	return GetDictionaryHashCode(Records(value));
}

CreatedValue CreateRecord(const DataType*)
{
	DataDictionaryRecord* record = AllocDictionary(&CREATE_LOCATION);
	// The new record passes to the caller; on failure the value is null and the error is set.
	if (!record)
		return {OutOfMemory(), nullptr};
	return {nullptr, record};
}

ErrorMarker RefuseOperation(const DataType*, const void*)
{
	return CreateErrorAtLocation(&UNSUPPORTED_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

DataDictionaryRecord*& Held(ValueBox* box)
{
	// The box's own storage is read as a record pointer. Returning a reference lets callers
	// replace the pointer in place.
	return *reinterpret_cast<DataDictionaryRecord**>(box);
}

ErrorMarker BoxConstruct(const DataType*, ValueBox* box)
{
	Held(box) = AllocDictionary(&BOX_CONSTRUCT_LOCATION);
	// A failed allocation leaves null in the box, which BoxDestruct accepts.
	return Held(box) ? nullptr : OutOfMemory();
}

void BoxDestruct(const DataType*, ValueBox* box)
{
	// Clearing the pointer first makes a second destruct harmless. The record is freed outright,
	// without looking at its reference count, so the box has to be its only owner.
	if (DataDictionaryRecord* record = std::exchange(Held(box), nullptr))
		FreeDictionary(record);
}

ErrorMarker BoxCopyFrom(const DataType*, ValueBox* dst, const ValueBox* src)
{
	// The destination keeps its record and only the content is replaced, so pointers from
	// BoxGetPointer stay valid.
	return CopyRecord(Held(dst), Held(const_cast<ValueBox*>(src)));
}

ErrorMarker BoxCopyConstruct(const DataType*, ValueBox* dst, const ValueBox* src)
{
	DataDictionaryRecord* record = AllocDictionary(&BOX_COPY_LOCATION);
	if (!record)
	{
		Held(dst) = nullptr;
		return OutOfMemory();
	}
	// The box takes the record only after the copy succeeded. On failure the new record is freed
	// and the box holds null, so a half-copied record is never left in it.
	if (ErrorMarker error = CopyRecord(record, Held(const_cast<ValueBox*>(src))))
	{
		FreeDictionary(record);
		Held(dst) = nullptr;
		return error;
	}
	Held(dst) = record;
	return nullptr;
}

void BoxMoveFrom(const DataType* type, ValueBox* dst, ValueBox* src)
{
	// Without this check the destruct below would free the record and leave the box empty.
	if (dst == src)
		return;
	BoxDestruct(type, dst);
	Held(dst) = std::exchange(Held(src), nullptr);
}

void BoxMoveConstruct(const DataType*, ValueBox* dst, ValueBox* src)
{
	// The destination is unbuilt storage, so its old bits are overwritten and not freed. The
	// source is left null.
	Held(dst) = std::exchange(Held(src), nullptr);
}

void* BoxGetPointer(const DataType*, const ValueBox* box)
{
	// Gives null for a box emptied by a move.
	return *reinterpret_cast<DataDictionaryRecord* const*>(box);
}

Bool BoxIsEqual(const DataType*, const ValueBox*, const ValueBox*, Int32)
{
	// Refuses every mode, while RecordIsEqual accepts mode 1.
	return RefuseEquality();
}

// Zeroed at compile time; a _size of 0 is what GetDataDictionaryRecordType takes as "not filled
// yet".
constinit DataType recordType{};

// References to dictionaries: the value is the record's address, null for none.
const DataDictionaryRecord* ReferencedRecord(const void* value)
{
	return *static_cast<const DataDictionaryRecord* const*>(value);
}

String*& ReferenceToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	if (const DataDictionaryRecord* record = ReferencedRecord(value))
		return DictionaryToString(out, record, format ? *format : nullptr);
	// A null reference has no text: the old string is released and null is returned.
	if (out)
		ReleaseStringRef(std::exchange(out, nullptr));
	return out;
}

Bool ReferencesEqual(const DataType*, const void* a, const void* b, Int32 mode)
{
	const DataDictionaryRecord* first = ReferencedRecord(a);
	const DataDictionaryRecord* second = ReferencedRecord(b);
	// Two null references are equal. With only the first null the operands swap places, so the
	// record comes first and null second, and mode 0 is used whatever was asked.
	if (!first)
		return !second || AreDictionariesEqual(second, nullptr, 0);
	// Any mode but 1 turns into 0, so mode 5 compares like mode 0 and nothing is refused.
	return AreDictionariesEqual(first, second, mode == 1 ? 1 : 0);
}

UInt ReferenceHashCode(const DataType*, const void* value)
{
	const DataDictionaryRecord* record = ReferencedRecord(value);
	// Null hashes to 0, which keeps two equal null references on the same hash.
	return record ? GetDictionaryHashCode(record) : 0;
}

ErrorMarker ReferenceDescribeIO(const DataType*, DataSerializer* stream)
{
	return DescribeDictionaryReference(reinterpret_cast<DataSerializeObject*>(stream));
}

CreatedValue ReferenceCreate(const DataType*)
{
	DataDictionaryRecord* record = AllocDictionary(&REFERENCE_CREATE_LOCATION);
	if (!record)
		return {OutOfMemory(), nullptr};
	return {nullptr, record};
}

// Serves as both the add and the remove operation for iterator references. Copying such a
// reference does not keep the iterator alive; its owner must.
void NoReference(const DataType*, const void*)
{
}

Bool IteratorReferencesEqual(const DataType*, const void* a, const void* b, Int32)
{
	// The mode is ignored, and null pointers are passed on unchecked to the interface's own
	// comparison.
	return dataDictionaryIteratorInterfaceTable.IsEqual(*static_cast<const DataDictionaryIterator* const*>(a),
		*static_cast<const DataDictionaryIterator* const*>(b));
}

// Iterator references can be compared but not hashed, so they cannot serve as hash keys.
UInt RefuseHash(const DataType*, const void*)
{
	ReportStop("Stop", HASH_STOP_LINE, COMPARE_FILE);
	return 0;
}

ErrorMarker RefuseDescribe(const DataType*, DataSerializer*)
{
	return CreateErrorAtLocation(&DESCRIBE_REFUSED_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

CreatedValue RefuseCreate(const DataType*)
{
	return {CreateErrorAtLocation(&CREATE_REFUSED_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED), nullptr};
}

} // namespace

void FillDictionaryReferenceOperations(DataTypeOperations& operations)
{
	// Reference counting comes from the shared helper, with FreeDictionary to free a record; the
	// lines below set the operations special to dictionaries.
	CountObjectReferences<DataDictionaryRecord, &FreeDictionary>(operations);
	operations.ToString = &ReferenceToString;
	operations.IsEqual = &ReferencesEqual;
	operations.Compare = &RefuseCompare;
	operations.GetHashCode = &ReferenceHashCode;
	operations.DescribeIO = &ReferenceDescribeIO;
	operations.Create = &ReferenceCreate;
}

void FillIteratorReferenceOperations(DataTypeOperations& operations)
{
	operations.AddReference = &NoReference;
	operations.RemoveReference = &NoReference;
	operations.ToString = &InterfaceObjectToString;
	operations.IsEqual = &IteratorReferencesEqual;
	operations.Compare = &RefuseCompare;
	operations.GetHashCode = &RefuseHash;
	operations.DescribeIO = &RefuseDescribe;
	operations.Create = &RefuseCreate;
}

DataType* GetDataDictionaryRecordType()
{
	// The size doubles as the filled mark, so later calls skip the setup and return the same
	// address.
	if (recordType._size == 0)
	{
		recordType._id = Id("tarvo.DataDictionaryDefaultBase");
		recordType._size = Int(sizeof(DataDictionaryRecord));
		recordType._alignment = Int(alignof(DataDictionaryRecord));
		// The list is positional and has to follow the order of DataTypeOperations. Neighbours
		// such as MoveConstruct and MoveFrom share a signature, so the compiler would not notice a
		// swap.
		recordType._operations = {&Construct, &Destruct, &MoveConstruct, &MoveFrom, &CopyFrom, &AddRecordReference, &ReleaseRecordReference,
			&RecordToString, &RecordIsEqual, &RefuseCompare, &RecordHashCode, &DescribeDictionaryRecord, &CreateRecord, &RefuseOperation, &BoxConstruct,
			&BoxDestruct, &BoxCopyFrom, &BoxCopyConstruct, &BoxMoveFrom, &BoxMoveConstruct, &BoxGetPointer, &BoxIsEqual};
		recordType.InstallDefaultOperations();
	}
	return &recordType;
}

ErrorMarker DescribeDictionaryReference(DataSerializeObject* stream)
{
	// The whole reference is stored as one member at offset 0. Its type is the record type, so the
	// entries are described by DescribeDictionaryRecord.
	return DescribeMember(stream, {"_impl", GetDataDictionaryRecordType(), 0, nullptr, 0});
}

void BuildDataDictionaryType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillDictionaryReferenceOperations);
}

void BuildDataDictionaryIteratorType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillIteratorReferenceOperations);
}

} // namespace tarvo
