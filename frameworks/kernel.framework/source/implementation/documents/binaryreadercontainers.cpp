// How the binary reader reads the set, map and array members of a
// structure: an Int64 count, then the elements. Arrays grow as their
// elements arrive, so storage never runs far ahead of the input; set
// elements and map entries are each read into fresh temporaries and moved in.
#include <cstring>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/binaryreader.h"
#include "implementation/documents/containeraccess.h"
#include "implementation/documents/readertemporary.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "implementation/kernelmodule.h"

// Fills a container member from the input, or passes over it. ReadMembers hands a record to
// ReadContainer, which picks the map, set, generic array or typed array path from its flags and
// type. A path takes its count from ReadCount and, while _skip is set, consumes the elements into
// _scratch without opening the target. Otherwise ReadElement fills array slots in place, or
// temporaries that InsertMove takes over. The paths share the input position, _skip, _scratch and
// the _validation list; that list holds addresses, so it has to follow values that move or refuse
// them.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

ErrorMarker IllegalState(const char* message, const char* argument = nullptr)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {argument});
}

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// Classifies the type on a throwaway record, so a temporary is set up by the same rule that
// SetMemberDataType applies to members.
Bool IsSpecial(const DataType* type)
{
	MemberEntry classified{};
	SetMemberDataType(classified, type);
	return classified._isSpecialType;
}

} // namespace

// Yields a count from 0 to MAX_DOCUMENT_COUNT, both included, or an error with the value 0.
// Callers run loops and size storage by it without checking the range again.
Result<Int> BinaryReader::ReadCount()
{
	Int count = 0;
	if (const ErrorMarker error = Read(count))
		return {error, 0};
	if (count < 0 || count > MAX_DOCUMENT_COUNT)
		return {CountOutOfRange(count), 0};
	return {nullptr, count};
}

// Expects position on a container record and, for a map, one more record behind it, which
// ReadMembers checks beforehand. For a map, position moves on to the keys' record, so the caller's
// own step then leaves the pair as a whole.
ErrorMarker BinaryReader::ReadContainer(FileTypeEntry& entry, Int& position, void* target, UInt16 dynamicIndex)
{
	MemberEntry& member = entry._stored._members[position];
	NestingGuard guard(_depth);
	if (const ErrorMarker error = guard.Enter(member._name))
		return error;
	const UInt16 typeIndex = entry._storedExtra[position]._fileType;
	if (member._flags & DESCRIBEFLAGS::MAP)
	{
		// The keys' record follows the values' and is used up here.
		++position;
		return ReadMap(member, typeIndex, entry._stored._members[position], entry._storedExtra[position]._fileType, target, dynamicIndex);
	}
	if (member._flags & DESCRIBEFLAGS::SET)
		return ReadSet(member, typeIndex, target, dynamicIndex);
	// Known from the description only: a dropped member is read as a typed array.
	if (member._type == GetFixedDataType(FIXEDTYPE::GENERIC))
		return ReadGenericArray(member, target);
	return ReadArray(member, typeIndex, target);
}

// Reads the elements over one another in _scratch. A container stores a count and no byte length,
// so each element has to be parsed to find where the next one starts. _skip must be set.
ErrorMarker BinaryReader::SkipElements(MemberEntry& member, UInt16 typeIndex, Int count)
{
	for (Int i = 0; i < count; ++i)
		if (const ErrorMarker error = ReadElement(member, _scratch, typeIndex))
			return error;
	return nullptr;
}

// Fills the array from index 0 and grows it when the index reaches its current count, so it
// expects an array without elements: ReadArray flushes first, ReadGenericArray and ReadDataArray
// start from an empty one.
ErrorMarker BinaryReader::ReadArrayElements(const ArrayAdapter& array, MemberEntry& element, UInt16 typeIndex, Int count)
{
	const Int size = element._type && element._type->_size > 0 ? element._type->_size : 1;
	// Room is added step elements at a time: with a step of 100 and a count of 250 the array grows
	// to 100, 200 and then 250. An element larger than MAX_STORAGE_AHEAD still gets a step of 1,
	// so the loop moves on.
	const Int step = size < MAX_STORAGE_AHEAD ? MAX_STORAGE_AHEAD / size : 1;
	// Marks where this array's entries in the validation list begin; those before it belong to
	// other values.
	const Int validated = _validation.GetCount();
	for (Int i = 0; i < count; ++i)
	{
		if (i == array._table->GetCount(&array))
		{
			char* before = i > 0 ? static_cast<char*>(array._table->GetElement(&array, 0)) : nullptr;
			if (!array._table->Resize(&array, i + step < count ? i + step : count, RESIZEFLAGS::NONE))
				return OutOfMemory();
			// Elements read so far may have moved with the storage, and with
			// them the values waiting for validation.
			char* after = static_cast<char*>(array._table->GetElement(&array, 0));
			// The whole block moved by one distance, so an object noted at before + 16 is now at
			// after + 16.
			if (before && after != before)
				_validation.Move(validated, before, before + i * size, after - before);
		}
		if (const ErrorMarker error = ReadElement(element, array._table->GetElement(&array, i), typeIndex))
			return error;
	}
	return nullptr;
}

ErrorMarker BinaryReader::ReadArray(MemberEntry& member, UInt16 typeIndex, void* target)
{
	const Result<Int> count = ReadCount();
	if (count._error)
		return count._error;
	// Tested before MemberArray, because the target is _scratch while skipping and holds no array.
	if (_skip)
		return SkipElements(member, typeIndex, count._value);
	const ArrayAdapter array = MemberArray(member, target);
	// Old elements go even when the count is 0, so an empty stored array empties the member.
	array._table->Flush(&array);
	return ReadArrayElements(array, member, typeIndex, count._value);
}

// The element type comes from the document here: after a count above 0 follow a type index and
// then the elements.
ErrorMarker BinaryReader::ReadGenericArray(MemberEntry& member, void* target)
{
	const Result<Int> count = ReadCount();
	if (count._error)
		return count._error;
	// An empty array stores no element type: the target stays as it is.
	if (count._value == 0)
		return nullptr;
	UInt16 typeIndex = 0;
	if (const ErrorMarker error = Read(typeIndex))
		return error;
	const Result<FileTypeEntry*> found = GetTypeEntry(typeIndex);
	if (found._error)
		return found._error;
	const DataType* type = found._value->_classified._type;
	MemberEntry element = member;
	// The element takes the stored type itself, so ReadElement finds both types equal and converts
	// nothing.
	SetMemberDataType(element, _skip ? nullptr : type);
	if (_skip)
		return SkipElements(element, typeIndex, count._value);
	const Result<void*> made = NewBaseArray(type, nullptr, 0);
	if (made._error)
		return made._error;
	auto* empty = static_cast<ArrayInstance*>(made._value);
	auto* array = static_cast<ArrayInstance*>(target);
	// The target takes over the element type.
	const ErrorMarker taken = array->_table->CopyFrom(array, empty);
	// The empty array only carried the type. It is released before the copy's error is looked at,
	// so neither outcome leaks it.
	ReleaseArrayRef(empty);
	if (taken)
		return taken;
	return ReadArrayElements(MakeArrayAdapter(array), element, typeIndex, count._value);
}

// member is a copy, so a type set by TypeDynamic lasts for this set and leaves the stored table
// unchanged.
ErrorMarker BinaryReader::ReadSet(MemberEntry member, UInt16 typeIndex, void* target, UInt16 dynamicIndex)
{
	const DataType* described = member._type;
	if (member._flags & DESCRIBEFLAGS::DYNAMIC_TYPE)
		if (const ErrorMarker error = TypeDynamic(member, typeIndex, dynamicIndex))
			return error;
	const Result<Int> count = ReadCount();
	if (count._error)
		return count._error;
	if (_skip)
		return SkipElements(member, typeIndex, count._value);
	MapAccess accessor{};
	const MapAccess* set = MemberMap(member, target, accessor);
	if (!set)
		return IllegalState("Map/Set bit set, but access function missing.");
	set->_table->Flush(set);
	// A dynamically typed element is described without a type: the set's own holds it.
	const DataType* elementType = (member._flags & DESCRIBEFLAGS::DYNAMIC_TYPE) ? set->_table->GetKeyType(set) : described;
	if (!elementType)
		return IllegalState("No Key DataType.");
	if (const ErrorMarker error = CheckDynamicFits(member, elementType))
		return error;
	const Bool special = IsSpecial(elementType);
	for (Int i = 0; i < count._value; ++i)
	{
		// Each element anew: a member missing from the document keeps its constructed value.
		ReaderTemporary element(elementType, special);
		if (!element.Get())
			return OutOfMemory();
		// ReadMembers may note objects inside the element for validation. Their addresses would be
		// stale once the element has left its temporary, so anything noted after this mark ends
		// the read with an error.
		const Int mark = _validation.GetCount();
		if (const ErrorMarker error = ReadElement(member, element.Get(), typeIndex))
			return error;
		if (const ErrorMarker error = _validation.CheckNoneSince(mark))
			return error;
		Bool created = false;
		const MapInsertion inserted = set->_table->InsertMove(set, element.Get(), created);
		if (inserted._error)
			return inserted._error;
	}
	return nullptr;
}

// Both records are copies, since TypeDynamic may retype them. The types are checked against the
// map's own before the first entry is read, so a mismatch is reported before anything is inserted.
ErrorMarker BinaryReader::ReadMap(MemberEntry values, UInt16 valueIndex, MemberEntry keys, UInt16 keyIndex, void* target, UInt16 dynamicIndex)
{
	// Described types; a dynamically typed half reads the stored type raw.
	const DataType* keysDescribed = keys._type;
	const DataType* valuesDescribed = values._type;
	// TypeDynamic overwrites _type, which is why the described types were taken first.
	if (keys._flags & DESCRIBEFLAGS::DYNAMIC_TYPE)
		if (const ErrorMarker error = TypeDynamic(keys, keyIndex, dynamicIndex))
			return error;
	if (values._flags & DESCRIBEFLAGS::DYNAMIC_TYPE)
		if (const ErrorMarker error = TypeDynamic(values, valueIndex, dynamicIndex))
			return error;
	const Result<Int> count = ReadCount();
	if (count._error)
		return count._error;
	if (_skip)
	{
		// An entry is stored key first, the reverse of the two member records.
		for (Int i = 0; i < count._value; ++i)
		{
			if (const ErrorMarker error = ReadElement(keys, _scratch, keyIndex))
				return error;
			if (const ErrorMarker error = ReadElement(values, _scratch, valueIndex))
				return error;
		}
		return nullptr;
	}
	MapAccess accessor{};
	const MemberMapAccess opened = OpenMemberMap(values, target, accessor);
	if (opened._problem)
		return IllegalState(opened._problem);
	const MapAccess* map = opened._map;
	const DataType* keyType = opened._keyType;
	const DataType* valueType = opened._valueType;
	// A value of one type must never land in storage of another; a
	// dynamically typed half is described without a type.
	const auto mismatch = [](const MemberEntry& record, const DataType* described, const DataType* storage) {
		return !(record._flags & DESCRIBEFLAGS::DYNAMIC_TYPE) && storage != described;
	};
	if (mismatch(keys, keysDescribed, keyType) || mismatch(values, valuesDescribed, valueType))
		return IllegalState("Map DataType mismatch.");
	if (const ErrorMarker error = CheckDynamicFits(keys, keyType))
		return error;
	if (const ErrorMarker error = CheckDynamicFits(values, valueType))
		return error;
	const Bool keySpecial = IsSpecial(keyType);
	const Bool valueSpecial = IsSpecial(valueType);
	for (Int i = 0; i < count._value; ++i)
	{
		ReaderTemporary key(keyType, keySpecial);
		ReaderTemporary value(valueType, valueSpecial);
		if (!key.Get() || !value.Get())
			return OutOfMemory();
		// One mark covers key and value, as both leave their temporaries below.
		const Int mark = _validation.GetCount();
		if (const ErrorMarker error = ReadElement(keys, key.Get(), keyIndex))
			return error;
		if (const ErrorMarker error = ReadElement(values, value.Get(), valueIndex))
			return error;
		if (const ErrorMarker error = _validation.CheckNoneSince(mark))
			return error;
		Bool created = false;
		// The key goes in first and yields the slot for its value. created is not consulted,
		// because the slot is overwritten whether the key is new or not.
		const MapInsertion inserted = map->_table->InsertMove(map, key.Get(), created);
		if (inserted._error)
			return inserted._error;
		if (!inserted._value)
			return OutOfMemory();
		// A key met twice keeps the later value.
		valueType->_operations.MoveFrom(valueType, inserted._value, value.Get(), 1);
	}
	return nullptr;
}

// Replaces the record's type with the one named by the latest DATATYPE member of the same
// structure. typeIndex changes even while skipping, because the elements can't be parsed without
// it.
ErrorMarker BinaryReader::TypeDynamic(MemberEntry& record, UInt16& typeIndex, UInt16 dynamicIndex)
{
	if (dynamicIndex > MAX_TYPE_INDEX)
		return IllegalState("DYNAMIC_TYPE member @ has no data type", record._name);
	typeIndex = dynamicIndex;
	if (!_skip)
		SetMemberDataType(record, _types[dynamicIndex]->_classified._type);
	return nullptr;
}

ErrorMarker BinaryReader::CheckDynamicFits(const MemberEntry& record, const DataType* storage) const
{
	if (!(record._flags & DESCRIBEFLAGS::DYNAMIC_TYPE))
		return nullptr;
	// ReadElement copies _rawSize bytes straight into a temporary made for the storage type. Four
	// raw bytes fit a storage type of 8, while 16 would run past its end. A type without a raw
	// size can't be measured this way and is refused too.
	if (record._rawSize <= 0 || !storage || record._rawSize > storage->_size)
		return IllegalState("Map DataType mismatch.");
	return nullptr;
}

} // namespace tarvo
