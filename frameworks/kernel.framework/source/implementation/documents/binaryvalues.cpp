// How the binary writer writes one value: raw numbers, the special types,
// Data, pointers and the walk of a structure's elements with its conditions
// and helpers.
#include <cstring>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/documents/datawriter_binary_impl.h"
#include "implementation/documents/memberwalk.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/array.h"
#include "tarvo/data.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringrecord.h"

// Turns one value into bytes, with WriteValue as the entry that picks the form. It describes a
// type not yet described, then tries pointer, raw bytes, special type, Data, reference and
// structure in that order. Data elements and pointer targets come back through WriteValue, so the
// code recurses. Two shared members hold that recursion: _depth, counted by NestingGuard in
// WriteDataValue and WriteStructure, and _path, the addresses now being written, which EnterPath
// searches for a loop. Variable-length counts are preceded by a width code.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Shares one byte with the width code of the count. That code takes the two low bits (0 to 3), so
// 4 and 8 never collide with it: 300 characters of 16 bits give 1 | 4 = 5.
constexpr UInt8 STRING_16_BIT = 4;
constexpr UInt REFERENCE_KINDS = VALUEKIND::POINTER | VALUEKIND::STRONG_REFERENCE | VALUEKIND::COW_REFERENCE | VALUEKIND::ACOW_REFERENCE |
	VALUEKIND::UNIQUE_REFERENCE;
constexpr UInt8 STRING_32_BIT = 8;

ErrorMarker IllegalState(const char* message, const char* argument = nullptr)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {argument});
}

ErrorMarker IllegalArgument(const char* message, const char* argument = nullptr)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, message, {argument});
}

// The width code of a count: 0 one byte, 1 two, 2 four, 3 eight.
UInt8 WidthCode(UInt count)
{
	// The limits are inclusive: 255 still fits one byte, 256 needs two, 65536 needs four.
	return count <= 0xFF ? 0 : count <= 0xFFFF ? 1 : count <= 0xFFFFFFFF ? 2 : 3;
}

// The narrowest unit size (1, 2 or 4) that holds every character.
template <typename UNIT>
Int NarrowestUnit(const UNIT* units, Int count)
{
	// One character above 0xFFFF settles the answer, so the scan can stop there; one above 0xFF
	// only raises the size to 2, since a wider one may follow. An empty text gives 1.
	Int size = 1;
	for (Int i = 0; i < count; ++i)
	{
		if (units[i] > 0xFFFF)
			return 4;
		if (units[i] > 0xFF)
			size = 2;
	}
	return size;
}

// The cast cuts off high bits, so TO must be at least as wide as NarrowestUnit found for the same
// units.
template <typename FROM, typename TO>
void Narrow(const FROM* units, Int count, TO* out)
{
	for (Int i = 0; i < count; ++i)
		out[i] = TO(units[i]);
}

} // namespace

// Writes the count alone. The caller must have put WidthCode of the same count before it,
// otherwise a reader can't know how many bytes to take.
ErrorMarker BinaryWriter::WriteCount(UInt count)
{
	switch (WidthCode(count))
	{
	case 0:
		return PutByte(UInt8(count));
	case 1:
		return Put(UInt16(count));
	case 2:
		return Put(UInt32(count));
	default:
		return Put(UInt(count));
	}
}

// A length of 300 goes out as code 1, then 300 in two bytes, then the 300 bytes. The length must
// not be negative, as the conversion to UInt would make it a huge count.
ErrorMarker BinaryWriter::WriteCountedText(const void* bytes, Int length)
{
	if (const ErrorMarker error = PutByte(WidthCode(UInt(length))))
		return error;
	if (const ErrorMarker error = WriteCount(UInt(length)))
		return error;
	return PutBlock(bytes, length);
}

ErrorMarker BinaryWriter::WriteTypeIdText(const Id& id)
{
	const Int length = id.GetLength();
	// Tested before the first Put, so a refused id leaves nothing of itself in the output.
	if (length > Id::MAX_LENGTH)
		return IllegalArgument("Type id longer than 4095 bytes: @", id.GetCString());
	if (const ErrorMarker error = Put(UInt16(length)))
		return error;
	return PutBlock(id.GetCString(), length);
}

// The caller's String stays as it is: its narrowest unit is found by
// scanning, and narrower units are written from a copy.
ErrorMarker BinaryWriter::WriteString(const String* string)
{
	// A null String is written like an empty one.
	const Int byteCount = string ? string->_byteCount : 0;
	// The shift turns bytes into characters: 0 for byte text, 1 for UCS2, 2 for the kinds above
	// it. Ten bytes of UCS2 are 10 >> 1 = 5 characters.
	const Int shift = string && string->_kind >= STRINGKIND::UCS2 ? (string->_kind == STRINGKIND::UCS2 ? 1 : 2) : 0;
	const Int count = byteCount >> shift;
	const void* units = count ? string->_text : nullptr;
	Int unit = 1;
	if (shift == 1)
		unit = NarrowestUnit(static_cast<const UInt16*>(units), count);
	else if (shift == 2)
		unit = NarrowestUnit(static_cast<const UInt32*>(units), count);
	const UInt8 flags = UInt8(WidthCode(UInt(count)) | (unit == 2 ? STRING_16_BIT : unit == 4 ? STRING_32_BIT : 0));
	if (const ErrorMarker error = PutByte(flags))
		return error;
	if (const ErrorMarker error = WriteCount(UInt(count)))
		return error;
	// The text is already stored in its narrowest unit, so its own bytes go out without a copy.
	if (unit == Int(1) << shift)
		return PutBlock(units, byteCount);
	BaseArray<UInt8> narrowed;
	if (!narrowed.Resize(count * unit))
		return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	// A 16-bit text only gets here with unit 1, a 32-bit one with unit 1 or 2, so three cases
	// cover everything. Three 32-bit characters, the largest 0x20AC, have unit 2 and become 6
	// bytes.
	if (shift == 1)
		Narrow(static_cast<const UInt16*>(units), count, narrowed.GetFirst());
	else if (unit == 1)
		Narrow(static_cast<const UInt32*>(units), count, narrowed.GetFirst());
	else
		Narrow(static_cast<const UInt32*>(units), count, reinterpret_cast<UInt16*>(narrowed.GetFirst()));
	return PutBlock(narrowed.GetFirst(), narrowed.GetCount());
}

ErrorMarker BinaryWriter::WriteSpecialValue(const MemberEntry& element, const void* value)
{
	const DataType* type = element._type;
	// Void has no content, so nothing is written and the value is not read.
	if (type == GetBuiltinDataType(BUILTIN_IDENT_VOID_INDEX))
		return nullptr;
	if (type == GetBuiltinDataType(BUILTIN_ID_INDEX))
		return WriteTypeIdText(*static_cast<const Id*>(value));
	if (type == GetBuiltinDataType(BUILTIN_INTERNEDID_INDEX))
	{
		// An interned id without an entry is written as a default Id.
		const void* entry = static_cast<const InternedId*>(value)->_entry;
		return WriteTypeIdText(entry ? *static_cast<const Id*>(entry) : Id());
	}
	if (type == GetStringDataType())
		return WriteString(*static_cast<const String* const*>(value));
	if (type == GetCStringDataType())
	{
		const CString* text = *static_cast<const CString* const*>(value);
		// The stored count is one more than the text length: 6 stored means 5 written. Null and a
		// count of 0 both give an empty text.
		const Int length = text && text->_storedCount > 0 ? text->_storedCount - 1 : 0;
		return WriteCountedText(length ? text->_text : nullptr, length);
	}
	if (type == GetFixedDataType(FIXEDTYPE::DATATYPE))
	{
		const DataType* held = *static_cast<const DataType* const*>(value);
		const Int length = held ? held->GetId().GetLength() : 0;
		return WriteCountedText(length ? held->GetId().GetCString() : nullptr, length);
	}
	return IllegalState("Routine GetSecondaryType broken");
}

// A value of a type known only now, on an element of its own.
ErrorMarker BinaryWriter::WriteTypeElement(const DataType* type, const void* value)
{
	// The type number is not written here; WriteDataValue has put it before the call. If the type
	// is new, WriteValue writes its description ahead of the value.
	const Result<MemberDescription*> registered = RegisterType({type, nullptr});
	if (registered._error)
		return registered._error;
	MemberEntry element{};
	SetMemberDataType(element, type);
	element._description = registered._value;
	return WriteValue(element, value);
}

// An array is written as its element type, the array mark, the count and
// the elements; anything else as its type, 0 and the value.
ErrorMarker BinaryWriter::WriteDataValue(const void* value)
{
	const Data& data = *static_cast<const Data*>(value);
	const DataType* type = data.GetType();
	if (!type)
	{
		type = GetBuiltinDataType(BUILTIN_IDENT_VOID_INDEX);
		if (!type)
			return IllegalState("void datatype missing");
	}
	// The pointer stays null for an empty Data, which the array branch below turns into a count of
	// 0.
	const void* held = data.IsEmpty() ? nullptr : data.GetTypedPtr(type);
	// Data can hold Data, and that way does not pass through WriteStructure, so the depth has to
	// be counted here as well.
	NestingGuard guard(_depth);
	if (const ErrorMarker error = guard.Enter(TypeText(type)))
		return error;
	// A Data holds an array through a reference to the array object.
	const DataType* target = type->Has(REFERENCE_KINDS) ? GetTargetType(type) : nullptr;
	// All three parts are needed: a reference, to an array, whose element type is known. Otherwise
	// the Data goes out under its own type with mark 0.
	const Bool isArray = target && target->Has(VALUEKIND::ARRAY) && GetTargetType(target);
	const DataType* written = isArray ? GetTargetType(target) : type;
	const Result<MemberDescription*> registered = RegisterType({written, nullptr});
	if (registered._error)
		return registered._error;
	if (const ErrorMarker error = Put(registered._value->_typeNumber))
		return error;
	if (const ErrorMarker error = PutByte(isArray ? 1 : 0))
		return error;
	if (!isArray)
		return WriteTypeElement(written, held);
	MemberEntry element{};
	SetMemberDataType(element, written);
	element._description = registered._value;
	const ArrayInstance* array = held ? *static_cast<const ArrayInstance* const*>(held) : nullptr;
	const Int count = array ? array->_table->GetCount(array) : 0;
	if (const ErrorMarker error = Put(count))
		return error;
	// The first WriteValue describes a new element type, so the description stands after the
	// count; an empty array writes none.
	for (Int i = 0; i < count; ++i)
		if (const ErrorMarker error = WriteValue(element, array->_table->GetElement(array, i)))
			return error;
	return nullptr;
}

// Compares addresses along the current way down only, so a value met twice side by side is no
// loop. A failed call adds nothing, so only a successful one is paired with LeavePath.
ErrorMarker BinaryWriter::EnterPath(const void* value, const Char* where)
{
	for (const void* onPath : _path)
		if (onPath == value)
			return IllegalState("Cycle in data at @", where);
	if (!_path.Append(value))
		return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	return nullptr;
}

// Drops the last entry, whichever it is, so calls must nest strictly and the path must not be
// empty.
void BinaryWriter::LeavePath()
{
	static_cast<void>(_path.Resize(_path.GetCount() - 1));
}

// Member structures that lie inside their owner go straight to WriteStructure and skip the path. A
// first member shares its owner's address and would otherwise be reported as a loop.
ErrorMarker BinaryWriter::WriteInPlace(MemberDescription& description, const void* value, const Char* where)
{
	if (const ErrorMarker error = EnterPath(value, where))
		return error;
	const ErrorMarker error = WriteStructure(description, value, where);
	LeavePath();
	return error;
}

// The pointed-to value is written in place; meeting it again on the way
// down would write it forever.
ErrorMarker BinaryWriter::WritePointer(const MemberEntry& element, const void* value)
{
	const void* target = *static_cast<const void* const*>(value);
	// Null is marked by 1, and 0 means that the value follows.
	if (const ErrorMarker error = PutByte(target ? 0 : 1))
		return error;
	if (!target)
		return nullptr;
	if (const ErrorMarker error = EnterPath(target, TypeText(element._type)))
		return error;
	// With the flag still set, WriteValue would call back here and read the target itself as a
	// pointer.
	MemberEntry pointee = element;
	pointee._flags &= ~DESCRIBEFLAGS::POINTER;
	const ErrorMarker error = WriteValue(pointee, target);
	LeavePath();
	return error;
}

ErrorMarker BinaryWriter::WriteValue(const MemberEntry& element, const void* value)
{
	// Has to precede every branch below, so that the description stands before the first value of
	// its type.
	if (element._description && !element._description->_described)
		if (const ErrorMarker error = DescribeType(*element._description, element._type))
			return error;
	if (element._flags & DESCRIBEFLAGS::POINTER)
		return WritePointer(element, value);
	// A weak member of a plain type would otherwise pass as its raw bytes.
	const Bool reference = element._type && element._type->Has(REFERENCE_KINDS);
	if ((element._flags & DESCRIBEFLAGS::WEAK_REFERENCE) && !reference)
		return IllegalArgument("WeakReference does not point to a reference object");
	if (element._rawSize > 0)
		return PutBlock(value, element._rawSize);
	if (element._isSpecialType)
		return WriteSpecialValue(element, value);
	if (element._type && element._type->Has(VALUEKIND::DATA))
		return WriteDataValue(value);
	if (reference)
		return WriteReference(element, value);
	return WriteStructure(*element._description, value, TypeText(element._type));
}

ErrorMarker BinaryWriter::WriteStructure(MemberDescription& description, const void* value, const Char* where)
{
	NestingGuard guard(_depth);
	if (const ErrorMarker error = guard.Enter(where))
		return error;
	return WalkMembers(*this, description, value);
}

// Writes the type's number and, if it is new, its description at once, where WriteDataValue leaves
// that to the first value. The registered description goes back to the caller.
Result<MemberDescription*> BinaryWriter::WriteTypeMember(const MemberEntry&, const DataType* type)
{
	const Result<MemberDescription*> registered = RegisterType({type, nullptr});
	if (registered._error)
		return registered;
	if (const ErrorMarker error = Put(registered._value->_typeNumber))
		return {error, nullptr};
	if (!registered._value->_described)
		if (const ErrorMarker error = DescribeType(*registered._value, type))
			return {error, nullptr};
	return registered;
}

} // namespace tarvo
