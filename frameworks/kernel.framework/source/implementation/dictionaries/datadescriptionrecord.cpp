/*
 * Holds the operations on data descriptions, which map an identifier to a counted reference to a
 * data dictionary that may be null. FillDataDescriptionTable publishes them as the interface's
 * methods, and BuildDataDescriptionType gives the reference type operations that lead back to the
 * same functions. Cloning, printing and serializing reach the map through one shared access table,
 * so InitDescriptionMapAccessTable has to run before them. Dictionaries handed out carry an added
 * reference that the caller must release. In comparisons a null description counts as one without
 * entries.
 */
#include "implementation/dictionaries/datadescriptionrecord.h"

#include <new>
#include <type_traits>
#include <utility>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/dictionaries/mapslots.h"
#include "implementation/documents/serializedmembers.h"
#include "tarvo/datadescription.h"
#include "tarvo/datadictionary.h"
#include "tarvo/fillonce.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{

constinit GuardedMapAccessTable descriptionMapAccessTable{};

namespace
{

constexpr SourceLocation ENTRY_MISSING_LOCATION{"frameworks/kernel.framework/source/implementation/datadescription", 63, nullptr};
constexpr SourceLocation REFERENCE_CREATE_LOCATION{"datatypefunctions", 232, nullptr};
constexpr UInt32 ENTRIES_FLAGS = 0x400;

const DataDictionaryRecord* SharedEmptyDictionary()
{
	// Null when the dictionary interface has no default object; both callers check for that.
	return static_cast<const DataDictionaryRecord*>(dataDictionaryInterfaceBinding._defaultObject);
}

// Values are counted dictionary references, null for an entry made empty.
struct DescriptionValues
{
	using Value = DataDictionaryReference;

	template <typename KEYS>
	static Bool InUse(const void*)
	{
		return true;
	}

	static const DataType* ValueType()
	{
		return GetCOWReferenceType(static_cast<const DataType*>(dataDictionaryInterfaceBinding._referenceDataType));
	}

	static ErrorMarker Copy(DataDictionaryReference& destination, const DataDictionaryReference& source)
	{
		// Shares the dictionary and counts the reference, so a cloned description refers to the
		// same dictionaries as its source.
		destination = source;
		return nullptr;
	}

	static void AppendText(String*& text, const DataDictionaryReference& value, const FormatStatement* const* format)
	{
		if (!value)
		{
			AppendTextToString(text, "nullptr");
			return;
		}
		String* piece = nullptr;
		dataDictionaryInterfaceTable.ToString(piece, value.Get(), format ? *format : nullptr);
		if (piece)
		{
			AppendStringToString(text, piece);
			ReleaseStringRef(piece);
		}
	}
};

using DescriptionSlots = mapslots::MapSlots<mapslots::GeneralKeys, DescriptionValues>;
// MapAccess carries the map as an untyped pointer, so a different map type would go unnoticed
// without this check.
static_assert(std::is_same_v<DescriptionSlots::Map, DescriptionEntryMap>);
// What the memory use counts per entry.
static_assert(sizeof(DescriptionEntryMap::Node) == 40);

void DestroyVoid(void* description)
{
	static_cast<DataDescriptionObject*>(description)->~DataDescriptionObject();
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(&mapslots::NO_MEMORY_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

const DataDescriptionObject* ReferencedDescription(const void* value)
{
	// The value is the reference itself, so the argument is the address of a pointer to the
	// description, and that pointer may be null.
	return *static_cast<const DataDescriptionObject* const*>(value);
}

String*& ReferenceToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	String* text = nullptr;
	if (const DataDescriptionObject* description = ReferencedDescription(value))
		text = DescriptionToString(description, format ? *format : nullptr);
	// The old text goes only after the new one has been made. A null reference leaves out null.
	if (out)
		ReleaseStringRef(out);
	out = text;
	return out;
}

Bool ReferencesEqual(const DataType*, const void* a, const void* b, Int32 mode)
{
	const DataDescriptionObject* first = ReferencedDescription(a);
	const DataDescriptionObject* second = ReferencedDescription(b);
	// AreDescriptionsEqual needs a first description, so a null one swaps sides: it equals null
	// and any description without entries.
	if (!first)
		return !second || AreDescriptionsEqual(second, nullptr, 0);
	return AreDescriptionsEqual(first, second, mode == 1 ? 1 : 0);
}

ErrorMarker ReferenceDescribeIO(const DataType*, DataSerializer* stream)
{
	return DescribeDescription(reinterpret_cast<DataSerializeObject*>(stream));
}

CreatedValue ReferenceCreate(const DataType*)
{
	DataDescriptionObject* description = AllocDescription(&REFERENCE_CREATE_LOCATION);
	if (!description)
		return {OutOfMemory(), nullptr};
	return {nullptr, description};
}

// Ordering and hashing keep the defaults' stops.
void FillDescriptionReferenceOperations(DataTypeOperations& operations)
{
	CountObjectReferences<DataDescriptionObject, &FreeDescription>(operations);
	operations.ToString = &ReferenceToString;
	operations.IsEqual = &ReferencesEqual;
	operations.DescribeIO = &ReferenceDescribeIO;
	operations.Create = &ReferenceCreate;
}

} // namespace

Bool InitDescriptionMapAccessTable()
{
	return FillOnce(descriptionMapAccessTable._flag, [] { DescriptionSlots::Fill(descriptionMapAccessTable._table); });
}

// Given to DescribeMembers as the way from the member's address to its map operations; it does not
// fill the shared table itself.
MapAccess* AccessDescriptionMap(void* member, MapAccess* accessor)
{
	*accessor = {&descriptionMapAccessTable._table, member};
	return accessor;
}

void FreeDescription(DataDescriptionObject* description)
{
	// The block goes back whatever the count says.
	static_cast<void>(systemMethodTable.FreeObject(description, &DestroyVoid));
}

DataDescriptionObject* AllocDescription(const SourceLocation* location)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(DataDescriptionObject)), location);
	return block ? new (block) DataDescriptionObject() : nullptr;
}

DataDescriptionObject* CloneDescription(const SourceLocation* location, const DataDescriptionObject* source)
{
	DataDescriptionObject* copy = AllocDescription(location);
	if (!copy)
		return nullptr;
	MapAccess to{&descriptionMapAccessTable._table, &copy->_entries};
	MapAccess from{&descriptionMapAccessTable._table, const_cast<DescriptionEntryMap*>(&source->_entries)};
	// A failed copy discards the partly filled description, so callers get a complete clone or
	// null.
	if (DescriptionSlots::CopyFrom(&to, &from) != nullptr)
	{
		FreeDescription(copy);
		return nullptr;
	}
	return copy;
}

Int GetDescriptionEntryCount(const DataDescriptionObject* description)
{
	return description->_entries.GetCount();
}

Result<DataDescriptionEntryArray> GetDescriptionEntries(const DataDescriptionObject* description)
{
	Result<DataDescriptionEntryArray> result{nullptr, {}};
	for (const DescriptionEntryMap::Node& node : const_cast<DescriptionEntryMap&>(description->_entries))
	{
		// The reference is added only after the append has succeeded, so on failure the array
		// holds exactly the references to give back. Entries made empty stay in the result as
		// null, which keeps its length equal to the entry count.
		DataDictionaryRecord** slot = result._value.Append(node._value.Get());
		if (!slot)
		{
			for (DataDictionaryRecord* taken : result._value)
				if (taken)
					ReleaseDataDictionaryRef(taken);
			result._value.Free();
			result._error = OutOfMemory();
			return result;
		}
		if (*slot)
			AddReference(*slot);
	}
	return result;
}

Result<DataDictionaryRecord*> GetDescriptionEntry(const DataDescriptionObject* description, const Data& key)
{
	const DescriptionEntryMap::Node* node = description->_entries.Find(key);
	// A missing key is an error, while an entry made empty succeeds with a null dictionary, so
	// callers have to look at the error first.
	if (!node)
		return {CreateErrorAtLocation(&ENTRY_MISSING_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT), nullptr};
	DataDictionaryRecord* dictionary = node->_value.Get();
	if (dictionary)
		AddReference(dictionary);
	return {nullptr, dictionary};
}

ErrorMarker SetDescriptionEntry(DataDescriptionObject* description, DataDictionaryRecord* dictionary)
{
	// The key is not a parameter: it is the identifier stored in the dictionary. Null takes the
	// identifier of the shared dictionary, and the entry under it then holds null.
	const DataDictionaryRecord* read = dictionary ? dictionary : SharedEmptyDictionary();
	if (!read)
		return PrivateGetNullReturnError(0);
	Result<Data> identifier{nullptr, Data()};
	const ConstDataPtr key{GetBuiltinDataType(BUILTIN_INTERNEDID_INDEX), &dataDescriptionIdentifierKey};
	if (ErrorMarker error = dataDictionaryInterfaceTable.GetData(identifier, read, key)._error)
		return error;
	Bool created = false;
	// Whether the entry is new makes no difference: an existing one under the same identifier gets
	// its dictionary replaced.
	const MapInsertion inserted = mapslots::Place(description->_entries, std::move(identifier._value), created);
	if (inserted._error)
		return inserted._error;
	// The new reference is taken before the old one goes.
	*static_cast<DataDictionaryReference*>(inserted._value) = DataDictionaryReference(dictionary);
	return nullptr;
}

void EraseDescriptionEntry(DataDescriptionObject* description, const Data& key)
{
	static_cast<void>(description->_entries.Erase(key)); // a missing key is no error
}

void ResetDescription(DataDescriptionObject* description)
{
	description->_entries.Reset();
}

Bool AreDescriptionsEqual(const DataDescriptionObject* a, const DataDescriptionObject* b, Int32 mode)
{
	// Null stands for the shared empty description, which has no entries.
	if (a->_entries.GetCount() != (b ? b->_entries.GetCount() : 0))
		return false;
	// With equal counts, finding each key of a in b is enough. A null b gets here only when a has
	// no entries, so the loop does not run and b is not read.
	for (const DescriptionEntryMap::Node& node : const_cast<DescriptionEntryMap&>(a->_entries))
	{
		const DescriptionEntryMap::Node* other = b->_entries.Find(node._key);
		if (!other)
			return false;
		// Mode 1 compares the contents even when both sides share one dictionary.
		if (mode != 1 && node._value.Get() == other->_value.Get())
			continue;
		// A null dictionary on the left is compared as the shared one; the right side is passed on
		// as it is, null included.
		const DataDictionaryRecord* first = node._value ? node._value.Get() : SharedEmptyDictionary();
		if (!first || !dataDictionaryInterfaceTable.IsEqual(first, other->_value.Get(), mode == 1 ? 1 : 0))
			return false;
	}
	return true;
}

String* DescriptionToString(const DataDescriptionObject* description, const FormatStatement* statement)
{
	String* text = nullptr;
	const MapAccess access{&descriptionMapAccessTable._table, const_cast<DescriptionEntryMap*>(&description->_entries)};
	// The address of the statement is never null, even when the statement is, so AppendText
	// dereferences it and passes the null statement on.
	return DescriptionSlots::ToString(text, &access, &statement);
}

ErrorMarker DescribeDescription(DataSerializeObject* stream)
{
	// Both rows name the same member: the first gives the type of the values and the accessor, the
	// second the Data type of the keys.
	const MemberDeclaration members[] = {
		{"_entries", DescriptionValues::ValueType(), 0, reinterpret_cast<const void*>(&AccessDescriptionMap), ENTRIES_FLAGS},
		{"_entries", GetBuiltinDataType(BUILTIN_DATA_INDEX), 0, nullptr, ENTRIES_FLAGS},
	};
	return DescribeMembers(stream, members);
}

void FillDataDescriptionTable(DataDescriptionInterfaceTable& table)
{
	table.Free = &FreeDescription;
	table.Alloc = &AllocDescription;
	table.Clone = &CloneDescription;
	table.GetEntryCount = &GetDescriptionEntryCount;
	table.GetEntries = &GetDescriptionEntries;
	table.GetEntry = &GetDescriptionEntry;
	table.SetEntry = &SetDescriptionEntry;
	table.EraseEntry = &EraseDescriptionEntry;
	table.Reset = &ResetDescription;
	table.IsEqual = &AreDescriptionsEqual;
	table.ToString = &DescriptionToString;
	table.DescribeIO = &DescribeDescription;
}

void BuildDataDescriptionType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	// The callback puts the description's own text, comparison, serialization and creation into
	// the reference type.
	BuildInterfaceType(type, id, implementation, &FillDescriptionReferenceOperations);
}

} // namespace tarvo
