// How the JSON and XML writer turns one value into element writes: the
// texts of the simple types, structures with their conditions, helpers and
// defaults, Data values, sets, maps and arrays.
#include <algorithm>
#include <cstring>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/documents/containeraccess.h"
#include "implementation/documents/datawriter_json_impl.h"
#include "implementation/documents/memberwalk.h"
#include "implementation/documents/simpletexttypes.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/strings/stringconversion_impl/shortestfloat.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/array.h"
#include "tarvo/data.h"
#include "tarvo/stringrecord.h"

// Turns a value into element writes by its type. WriteValue follows a pointer and sees that the
// type is described, then WriteTyped picks the form: one text for a simple value, otherwise braces
// around a Data, a reference or the members. Containers come back to WriteValue for each element,
// so the two halves call each other down the tree. On the way they share the text buffers _value
// and _scratch, which hold a text just until the next one is made, the path that catches cycles,
// the nesting depth and the switch that allows delaying.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// A type with any of these bits is written by WriteReference, and a weak member is refused without
// one.
constexpr UInt REFERENCE_KINDS = VALUEKIND::POINTER | VALUEKIND::STRONG_REFERENCE | VALUEKIND::COW_REFERENCE | VALUEKIND::ACOW_REFERENCE |
	VALUEKIND::UNIQUE_REFERENCE;
constexpr UInt32 CONTAINER_FLAGS = DESCRIBEFLAGS::SET | DESCRIBEFLAGS::MAP | DESCRIBEFLAGS::ARRAY;
// Unnamed items: array and set elements, map keys and values.
constexpr Char ITEM_NAME[] = "";

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// The integer of the size at value, widened to 64 bits.
template <typename I8, typename I16, typename I32, typename I64>
I64 ReadWidened(const void* value, Int size)
{
	// The template types decide the widening: the byte 0xFF gives -1 when read as signed and 255
	// as unsigned. Any size other than 1, 2 or 4 is read as 64 bits.
	switch (size)
	{
	case 1:
		return *static_cast<const I8*>(value);
	case 2:
		return *static_cast<const I16*>(value);
	case 4:
		return *static_cast<const I32*>(value);
	default:
		return *static_cast<const I64*>(value);
	}
}

// Shortest text that reads back as the same 64-bit value; the bits decide
// the special values, so no floating-point mode can change them.
Bool AppendFloat(LineBuffer& text, Float64 value)
{
	UInt bits;
	memcpy(&bits, &value, sizeof(bits));
	// An exponent of all ones marks the special values: with a fraction bit set it is nan, with
	// none it is an infinity.
	if ((bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL)
		return text.AppendAscii((bits & 0x000FFFFFFFFFFFFFULL) ? "nan" : "inf");
	Char buffer[SHORTEST_BUFFER_SIZE];
	const Int length = FormatShortestToBuffer(buffer, value);
	return text.AppendAscii(buffer, length);
}

// The replacements of the characters below 0x80 by index into their
// format's texts; 0 for a character that stays as it is.
struct Escapes
{
	UInt8 _index[0x80];
	// Slot 0 stays empty because index 0 means no replacement; that leaves five, and XML uses them
	// all.
	const Char* _texts[6];
};

// Pairs each character with the text at the same position. For JSON the backslash gets index 1 and
// the quote index 2. At most five pairs fit.
constexpr Escapes MakeEscapes(const Char* const* characters, const Char* const* texts, Int count)
{
	Escapes escapes{};
	for (Int i = 0; i < count; ++i)
	{
		escapes._index[UChar(*characters[i])] = UInt8(i + 1);
		escapes._texts[i + 1] = texts[i];
	}
	return escapes;
}

constexpr const Char* JSON_SPECIALS[] = {"\\", "\""};
constexpr const Char* JSON_REPLACEMENTS[] = {"\\\\", "\\\""};
constexpr const Char* XML_SPECIALS[] = {"&", "<", ">", "'", "\""};
constexpr const Char* XML_REPLACEMENTS[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
constexpr Escapes JSON_ESCAPES = MakeEscapes(JSON_SPECIALS, JSON_REPLACEMENTS, 2);
constexpr Escapes XML_ESCAPES = MakeEscapes(XML_SPECIALS, XML_REPLACEMENTS, 5);

// The text between double quotes, with the format's replacements. Room for
// the text and its quotes is taken once; a replacement takes room for
// itself and the rest.
template <typename UNIT>
Bool AppendEscaped(LineBuffer& text, const UNIT* units, Int count, Bool xml)
{
	const Escapes& escapes = xml ? XML_ESCAPES : JSON_ESCAPES;
	// Characters are written straight through the pointer, so the line's count lags behind until
	// Extend is called.
	UInt32* at = text.Reserve(count + 2);
	if (!at)
		return false;
	*at++ = '"';
	for (Int i = 0; i < count; ++i)
	{
		const UInt32 c = units[i];
		// The table has 128 entries, so the range test must come before the lookup.
		const UInt8 index = c < 0x80 ? escapes._index[c] : 0;
		if (index == 0)
		{
			*at++ = c;
			continue;
		}
		const Char* replacement = escapes._texts[index];
		const Int length = Int(strlen(replacement));
		// The count must catch up before more room is asked for, or Reserve would hand out the
		// place where this text began and overwrite it. The pointer is then taken anew, since
		// growing can move the characters.
		text.Extend(at);
		// Room for the replacement, the characters after this one and the closing quote. For a"b
		// in JSON, the quote at index 1 needs 2 + 1 + 1 = 4.
		at = text.Reserve(length + count - i - 1 + 1);
		if (!at)
			return false;
		for (Int k = 0; k < length; ++k)
			*at++ = UChar(replacement[k]);
	}
	*at++ = '"';
	text.Extend(at);
	return true;
}

// The String's characters, whatever its unit width, escaped and quoted.
Bool AppendEscapedString(LineBuffer& text, const String* string, Bool xml)
{
	// A null String is written like an empty one, as two quotes. The count is in bytes, so 12
	// bytes are 6 units of UCS2 or 3 of UTF-32.
	const Int count = string ? string->_byteCount : 0;
	if (count == 0)
		return AppendEscaped(text, static_cast<const UChar*>(nullptr), 0, xml);
	switch (string->_kind)
	{
	case STRINGKIND::UCS2:
		return AppendEscaped(text, reinterpret_cast<const UInt16*>(string->_text), count / 2, xml);
	case STRINGKIND::UTF32:
		return AppendEscaped(text, reinterpret_cast<const UInt32*>(string->_text), count / 4, xml);
	default:
		return AppendEscaped(text, string->_text, count, xml);
	}
}

// The element a container's elements are written with: the member's, as a
// plain value.
MemberEntry ElementOf(const MemberEntry& member)
{
	MemberEntry element = member;
	// Just the container bits go; a flag such as POINTER stays and then applies to each element.
	// The access function is dropped because it belongs to the container as a whole.
	element._flags &= ~CONTAINER_FLAGS;
	element._access = nullptr;
	return element;
}

// Sets and map keys of these types are sorted under the sorted option.
Bool IsSortable(const DataType* type)
{
	// Keys of other types keep the container's iteration order even when sorting is asked for.
	return type && (type == GetBuiltinDataType(BUILTIN_INT32_INDEX) || type == GetBuiltinDataType(BUILTIN_INT64_INDEX) ||
		type == GetBuiltinDataType(BUILTIN_ID_INDEX) || type == GetBuiltinDataType(BUILTIN_INTERNEDID_INDEX) || type == GetStringDataType());
}

} // namespace

// Leaves the text in _value, where the next call overwrites it, so it has to be written first.
// False without an error means the type is not simple and needs braces. String-like texts come out
// already escaped and in quotes.
Result<Bool> TextWriter::MakeSimpleText(const DataType* type, const void* value)
{
	const SIMPLE kind = ClassifySimple(type);
	_value.Clear();
	Bool made = true;
	LineBuffer& text = _value;
	switch (kind)
	{
	case SIMPLE::NONE:
		return {nullptr, false};
	case SIMPLE::BOOL:
		made = text.AppendAscii(*static_cast<const UInt8*>(value) ? "true" : "false");
		break;
	case SIMPLE::SIGNED:
	{
		const Int number = ReadWidened<Int8, Int16, Int32, Int>(value, type->_size);
		// Negating as unsigned also covers the lowest value, whose magnitude 9223372036854775808
		// does not fit a signed 64-bit integer. For -5 it gives 5 with the sign passed apart.
		made = text.AppendDecimal(number < 0 ? 0 - UInt(number) : UInt(number), number < 0);
		break;
	}
	case SIMPLE::UNSIGNED:
		made = text.AppendDecimal(ReadWidened<UInt8, UInt16, UInt32, UInt>(value, type->_size), false);
		break;
	case SIMPLE::FLOAT:
		// A 32-bit float is widened first, so its text is the shortest for the 64-bit value: 0.1
		// held in 32 bits gives the digits of 0.10000000149011612.
		made = AppendFloat(text, type->_size == 4 ? Float64(*static_cast<const Float32*>(value)) : *static_cast<const Float64*>(value));
		break;
	case SIMPLE::STRING:
	{
		made = AppendEscapedString(text, *static_cast<const String* const*>(value), _xml);
		break;
	}
	default:
	{
		// The texts held as UTF-8.
		const Char* bytes = "";
		Int length = 0;
		if (kind == SIMPLE::CSTRING)
		{
			const CString* held = *static_cast<const CString* const*>(value);
			// The stored count is one more than the text's length: 6 stored means 5 bytes of text.
			// Null and a count of 0 both give an empty text.
			length = held && held->_storedCount > 0 ? held->_storedCount - 1 : 0;
			bytes = length ? held->_text : "";
		}
		else
		{
			// Stays empty for a null data type or an interned id without an entry, which then
			// shows as two quotes.
			Id id;
			if (kind == SIMPLE::DATATYPE)
			{
				const DataType* held = *static_cast<const DataType* const*>(value);
				id = held ? held->GetId() : Id();
			}
			else if (kind == SIMPLE::ID)
				id = *static_cast<const Id*>(value);
			else if (const void* entry = static_cast<const InternedId*>(value)->_entry)
				id = *static_cast<const Id*>(entry);
			bytes = IdText(id);
			length = id.GetLength();
		}
		// Decoded into a buffer of its own, because escaping works on whole characters and writes
		// to _value, which may move as it grows.
		_scratch.Clear();
		made = _scratch.AppendUtf8(bytes, length) && AppendEscaped(text, _scratch.GetFirst(), _scratch.GetCount(), _xml);
		break;
	}
	}
	if (!made)
		return {OutOfMemory(), false};
	return {nullptr, true};
}

// Called when the first value of a type is met; the _described flag then spares later values the
// work.
ErrorMarker TextWriter::DescribeType(MemberDescription& description, const DataType* type)
{
	// Simple values are their texts: the character types even refuse a DescribeIO.
	if (ClassifySimple(type) != SIMPLE::NONE)
	{
		description._described = true;
		return nullptr;
	}
	if (const ErrorMarker error = DescribeValueType(description, type, static_cast<DataSerializer*>(_self), _state._desc))
		return error;
	return DescribeMemberTypes(description);
}

ErrorMarker TextWriter::DescribeMemberTypes(MemberDescription& description)
{
	// Entries of these kinds get no description here. A dynamically typed one has its type settled
	// by the data, and WriteSetOrMap puts in the description that goes with it.
	constexpr UInt32 UNTYPED = DESCRIBEFLAGS::ELSE | DESCRIBEFLAGS::END | DESCRIBEFLAGS::IGNORED | DESCRIBEFLAGS::NOT_WRITTEN |
		DESCRIBEFLAGS::DATATYPE | DESCRIBEFLAGS::DYNAMIC_TYPE;
	for (MemberEntry& entry : description._members)
	{
		if (entry._flags & UNTYPED)
			continue;
		// The description is looked up but not filled; WriteValue does that when a value turns up.
		// A type that points to itself is therefore not described without end.
		const Result<MemberDescription*> found = FindDescription({entry._type, nullptr});
		if (found._error)
			return found._error;
		entry._description = found._value;
	}
	return nullptr;
}

// The path holds the addresses of the pointed-to and referenced values now being written. Meeting
// one again is a cycle, while the same value in two separate branches is not, since it has left
// the path in between. A failed call adds nothing, so LeavePath may follow a successful one only.
ErrorMarker TextWriter::EnterPath(const void* value, const Char* where)
{
	for (const void* onPath : _path)
		if (onPath == value)
			return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Cycle in data at @", {where});
	if (!_path.Append(value))
		return OutOfMemory();
	return nullptr;
}

ErrorMarker TextWriter::WriteInPlace(MemberDescription& description, const void* value, const Char* where)
{
	if (const ErrorMarker error = EnterPath(value, where))
		return error;
	const ErrorMarker error = WriteMembers(description, value);
	// Leaves the path on failure as well, so entries and removals stay paired.
	LeavePath();
	return error;
}

// The name passed in wins over the entry's own; null asks for the entry's name, or an empty one if
// it has none.
ErrorMarker TextWriter::WriteValue(const MemberEntry& entry, const void* value, const Char* name)
{
	if (entry._description && !entry._description->_described)
		if (const ErrorMarker error = DescribeType(*entry._description, entry._type))
			return error;
	if (!name)
		name = entry._name ? entry._name : ITEM_NAME;
	if (!(entry._flags & DESCRIBEFLAGS::POINTER))
		return WriteTyped(entry, value, name);
	// A pointed-to value met again on the way down would be written forever.
	const void* target = *static_cast<const void* const*>(value);
	// A null pointer is still written, as an empty pair of braces, so the member does not vanish.
	if (!target)
		return WriteTyped(entry, nullptr, name);
	if (const ErrorMarker error = EnterPath(target, TypeText(entry._type)))
		return error;
	const ErrorMarker error = WriteTyped(entry, target, name);
	LeavePath();
	return error;
}

ErrorMarker TextWriter::WriteTyped(const MemberEntry& entry, const void* value, const Char* name)
{
	const DataType* type = entry._type;
	// A weak member of a plain type would otherwise pass as its value.
	if ((entry._flags & DESCRIBEFLAGS::WEAK_REFERENCE) && !(type && type->Has(REFERENCE_KINDS)))
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "WeakReference does not point to a reference object", {});
	if (!value)
	{
		if (const ErrorMarker error = WriteElement(name, "{"))
			return error;
		return WriteElement(nullptr, "}");
	}
	const Result<Bool> simple = MakeSimpleText(type, value);
	if (simple._error)
		return simple._error;
	// The text goes as unquoted because it already carries its quotes. A string of one brace
	// therefore has three characters and is not mistaken for an opening bracket.
	if (simple._value)
		return WriteElement(name, ElementValue{_value.GetFirst(), _value.GetCount(), false});
	// Simple and null values have returned by now, so they do not count as a level of nesting.
	NestingGuard guard(_depth);
	if (const ErrorMarker error = guard.Enter(TypeText(type)))
		return error;
	if (const ErrorMarker error = WriteElement(name, "{"))
		return error;
	if (type && type->Has(VALUEKIND::DATA))
	{
		if (const ErrorMarker error = WriteDataValue(value))
			return error;
	}
	else if (type && type->Has(REFERENCE_KINDS))
	{
		if (const ErrorMarker error = WriteReference(entry, value))
			return error;
	}
	else if (const ErrorMarker error = WriteMembers(*entry._description, value))
		return error;
	return WriteElement(nullptr, "}");
}

ErrorMarker TextWriter::WriteTypeElement(const Char* name, const DataType* type)
{
	_scratch.Clear();
	if (!_scratch.AppendUtf8(TypeText(type), type ? type->GetId().GetLength() : 0))
		return OutOfMemory();
	// Marked as quoted, so the placement cannot take the id for a bracket. A null type is written
	// with an empty text.
	return WriteElement(name, ElementValue{_scratch.GetFirst(), _scratch.GetCount(), true});
}

// A value of a type known only now, on an entry of its own.
ErrorMarker TextWriter::WriteOfType(const DataType* type, const void* value, const Char* name)
{
	const Result<MemberDescription*> found = FindDescription({type, nullptr});
	if (found._error)
		return found._error;
	// The flags start at zero, so the value is taken as neither a pointer nor a container.
	MemberEntry entry{};
	SetMemberDataType(entry, type);
	entry._description = found._value;
	return WriteValue(entry, value, name);
}

ErrorMarker TextWriter::WriteDataValue(const void* value)
{
	const Data& data = *static_cast<const Data*>(value);
	const DataType* type = data.GetType();
	// An empty Data adds nothing between the braces WriteTyped has opened.
	if (!type)
		return nullptr;
	const void* held = data.GetTypedPtr(type);
	// A Data holds an array through a reference to the array object.
	const DataType* target = type->Has(REFERENCE_KINDS) ? GetTargetType(type) : nullptr;
	const Bool isArray = target && target->Has(VALUEKIND::ARRAY) && GetTargetType(target);
	// For an array the element type is named, not the reference type. A reference to an array of
	// 64-bit integers thus gives that integer type, then isArray, then the items in brackets. An
	// array whose element type is unknown is written as an ordinary reference.
	const DataType* written = isArray ? GetTargetType(target) : type;
	if (const ErrorMarker error = WriteTypeElement("dataType", written))
		return error;
	if (!isArray)
		return WriteOfType(written, held, "content");
	if (const ErrorMarker error = WriteElement("isArray", "true"))
		return error;
	// The Data holds the reference, so one more step leads to the array object. Null gives empty
	// brackets.
	const ArrayInstance* array = held ? *static_cast<const ArrayInstance* const*>(held) : nullptr;
	return WriteItems(written, array, "content");
}

// The array's elements as unnamed items of the element type, in brackets.
ErrorMarker TextWriter::WriteItems(const DataType* type, const ArrayInstance* array, const Char* name)
{
	const Result<MemberDescription*> found = FindDescription({type, nullptr});
	if (found._error)
		return found._error;
	MemberEntry entry{};
	SetMemberDataType(entry, type);
	entry._description = found._value;
	if (const ErrorMarker error = WriteElement(name, "["))
		return error;
	const Int count = array ? array->_table->GetCount(array) : 0;
	for (Int i = 0; i < count; ++i)
		if (const ErrorMarker error = WriteValue(entry, array->_table->GetElement(array, i), ITEM_NAME))
			return error;
	return WriteElement(nullptr, "]");
}

ErrorMarker TextWriter::WriteMembers(MemberDescription& description, const void* object)
{
	return WalkMembers(*this, description, object);
}

// Writes the type's id and returns its description ready for use, so that a dynamically typed
// member can be written with it.
Result<MemberDescription*> TextWriter::WriteTypeMember(const MemberEntry& entry, const DataType* type)
{
	if (const ErrorMarker error = WriteTypeElement(entry._name, type))
		return {error, nullptr};
	const Result<MemberDescription*> found = FindDescription({type, nullptr});
	if (found._error)
		return found;
	if (!found._value->_described)
		if (const ErrorMarker error = DescribeType(*found._value, type))
			return {error, nullptr};
	return found;
}

// The position is the caller's place in the member list. It moves on by one for a map, which takes
// up two entries, and stays for a set or an array.
ErrorMarker TextWriter::WriteContainer(const MemberDescription& description, Int& position, const void* member, const DataType* dynamicType,
	MemberDescription* dynamicDescription)
{
	const MemberEntry& entry = description._members[position];
	NestingGuard guard(_depth);
	if (const ErrorMarker error = guard.Enter(entry._name ? entry._name : ""))
		return error;
	if (entry._flags & DESCRIBEFLAGS::SET)
		return WriteSetOrMap(entry, nullptr, member, dynamicType, dynamicDescription);
	if (entry._flags & DESCRIBEFLAGS::MAP)
	{
		// The keys' entry follows the values' and is used up here.
		if (position + 1 >= description._members.GetCount())
			return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Map registration broken", {});
		// The reference to the values' entry was bound before this step and still names it.
		++position;
		return WriteSetOrMap(entry, &description._members[position], member, dynamicType, dynamicDescription);
	}
	// A generic array carries its own element type, so it is written as an object with that type
	// and its content. Without a type the braces stay empty.
	if (entry._type == GetFixedDataType(FIXEDTYPE::GENERIC))
	{
		const auto* array = static_cast<const ArrayInstance*>(member);
		const DataType* type = array->_table->GetValueDataType(array);
		if (const ErrorMarker error = WriteElement(entry._name, "{"))
			return error;
		if (type)
		{
			if (const ErrorMarker error = WriteTypeElement("dataType", type))
				return error;
			if (const ErrorMarker error = WriteItems(type, array, "content"))
				return error;
		}
		return WriteElement(nullptr, "}");
	}
	const ArrayAdapter view = MemberArray(entry, const_cast<void*>(member));
	const Int count = view._table->GetCount(&view);
	// Without this flag an empty array still appears, as empty brackets.
	if (count == 0 && (entry._flags & DESCRIBEFLAGS::WRITE_IF_NOT_EMPTY))
		return nullptr;
	if (const ErrorMarker error = WriteElement(entry._name, "["))
		return error;
	const MemberEntry each = ElementOf(entry);
	for (Int i = 0; i < count; ++i)
		if (const ErrorMarker error = WriteValue(each, view._table->GetElement(&view, i), ITEM_NAME))
			return error;
	return WriteElement(nullptr, "]");
}

// Set elements and map keys cannot be delayed: a reader needs them whole
// to place them. A failure leaves delaying off.
ErrorMarker TextWriter::WriteSetOrMap(const MemberEntry& entry, const MemberEntry* keys, const void* member, const DataType* dynamicType,
	MemberDescription* dynamicDescription)
{
	MapAccess accessor{};
	const MapAccess* view = MemberMap(entry, const_cast<void*>(member), accessor);
	if (!view)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Map/Set bit set, but access function missing.", {});
	const MapAccessTable* table = view->_table;
	if (table->GetCount(view) == 0 && (entry._flags & DESCRIBEFLAGS::WRITE_IF_NOT_EMPTY))
		return nullptr;
	// A set has no key entry, so its own entry describes the elements, which come out of the
	// access table as keys.
	MemberEntry keyEntry = ElementOf(keys ? *keys : entry);
	MemberEntry valueEntry = ElementOf(entry);
	// A dynamically typed half is written as the type the DATATYPE member before it names.
	for (MemberEntry* half : {&keyEntry, &valueEntry})
		if (half->_flags & DESCRIBEFLAGS::DYNAMIC_TYPE)
		{
			if (!dynamicType)
				return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "DYNAMIC_TYPE member @ has no data type",
					{half->_name ? half->_name : ""});
			// The type and its description must change together, or the value would be written
			// with the members of another type.
			SetMemberDataType(*half, dynamicType);
			half->_description = dynamicDescription;
		}
	// The pairs in iteration order, or sorted by key; the elements stay where they are.
	struct Pair
	{
		const void* _key;
		const void* _value;
	};
	BaseArray<Pair> pairs;
	MapAccessIterator at{};
	MapAccessIterator end{};
	// The last argument chooses the end: false starts at the first pair, true gives the place
	// behind the last.
	table->BeginConst(view, &at, false);
	table->BeginConst(view, &end, true);
	Bool collected = true;
	for (; collected && !table->ConstIteratorsEqual(&at, &end); table->StepConst(&at))
	{
		Pair pair{};
		table->GetConstKeyAndValue(&at, &pair._key, &pair._value);
		collected = pairs.Append(pair) != nullptr;
	}
	// Both iterators are ended before the failure is looked at, so running out of memory does not
	// leave them open.
	table->EndConstIterator(&at);
	table->EndConstIterator(&end);
	if (!collected)
		return OutOfMemory();
	const DataType* keyType = keyEntry._type;
	if (_sorted && IsSortable(keyType))
		std::sort(pairs.GetFirst(), pairs.GetFirst() + pairs.GetCount(), [keyType](const Pair& a, const Pair& b) {
			return keyType->_operations.Compare(keyType, a._key, b._key) < 0;
		});
	// A map's element takes its name from the keys' entry, not from the values'.
	if (const ErrorMarker error = WriteElement(keys ? keys->_name : entry._name, "["))
		return error;
	// The setting is saved, not assumed to be on. For a map inside another map's key it is already
	// off, and so stays off for the inner values too.
	const Bool delayAllowed = _delayAllowed;
	for (const Pair& pair : pairs)
	{
		_delayAllowed = false;
		if (const ErrorMarker error = WriteValue(keyEntry, pair._key, ITEM_NAME))
			return error;
		_delayAllowed = delayAllowed;
		// Keys and values alternate in one flat list: a map of 1 to 10 and 2 to 20 gives the items
		// 1, 10, 2, 20. A set has the keys alone.
		if (keys)
			if (const ErrorMarker error = WriteValue(valueEntry, pair._value, ITEM_NAME))
				return error;
	}
	_delayAllowed = delayAllowed;
	return WriteElement(nullptr, "]");
}

} // namespace tarvo
