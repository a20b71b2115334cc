// How the binary reader reads one value: the stored member tables matched by
// name with the current descriptions, the walk of a structure with its
// conditions and helpers, width conversions, and the single-value encodings.
#include <cstdio>
#include <cstring>
#include <new>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/binaryreader.h"
#include "implementation/documents/readertemporary.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/array.h"
#include "tarvo/baseref.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/debugoutput.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringrecord.h"

// Decodes stored bytes into live objects by recursion. ReadMemberTable takes in a structure's
// stored layout, checks it and binds it to the current description; this has to happen before a
// value of that structure is read. ReadMembers then walks the table for one object and passes
// plain members to ReadElement, which goes on to ReadValue or ReadConverted. ReadValue may lead
// back to ReadMembers or into ReadData, with NestingGuard watching the depth. While _skip is set
// the same bytes are consumed, but the target objects are left alone.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The member table's own bits; the others come from the description.
constexpr UInt32 FILE_FLAGS = 0xCE07;
constexpr UInt32 CONTAINER_FLAGS = DESCRIBEFLAGS::SET | DESCRIBEFLAGS::MAP | DESCRIBEFLAGS::ARRAY;
// A record with either bit has no type index in the member table: a DATATYPE member names a type
// in its value, and a DYNAMIC_TYPE member borrows that one.
constexpr UInt32 TYPE_FLAGS = DESCRIBEFLAGS::DATATYPE | DESCRIBEFLAGS::DYNAMIC_TYPE;
constexpr UInt REFERENCE_KINDS = VALUEKIND::POINTER | VALUEKIND::STRONG_REFERENCE | VALUEKIND::COW_REFERENCE | VALUEKIND::ACOW_REFERENCE |
	VALUEKIND::UNIQUE_REFERENCE;
// Marks a record whose type index has not been read, and a structure in which no DATATYPE member
// has been met yet.
constexpr UInt16 NO_TYPE_INDEX = 0xFFFF;

ErrorMarker IllegalState(const char* message, const char* argument = nullptr)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {argument});
}

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

const char* NameOf(const MemberEntry& member)
{
	return member._name ? member._name : "";
}


// Both levels of the marker are tested before the lookup follows them. ReadConverted uses the
// answer to tell a missing conversion from a value out of range.
Bool IsUnsupportedArgument(ErrorMarker error)
{
	return error && *error && FindInterfaceBlock(*error, unsupportedArgumentErrorInterfaceDeclaration);
}

} // namespace

// Cleans up by hand, because these values live in _word as raw storage. A text slot may be null,
// and then there is nothing to release.
ReaderTemporary::~ReaderTemporary()
{
	if (!_type)
		return;
	if (_type == GetStringDataType())
	{
		if (String* text = *reinterpret_cast<String**>(_word))
			ReleaseStringRef(text);
	}
	else if (_type == GetCStringDataType())
	{
		if (CString* text = *reinterpret_cast<CString**>(_word))
			ReleaseCStringRef(text);
	}
	else if (_type == GetBuiltinDataType(BUILTIN_ID_INDEX))
		reinterpret_cast<Id*>(_word)->~Id();
}

// The counter belongs to the reader, so it runs on through nested values. A container's count
// alone is a weak bound: elements of the void type use up no input, and nested arrays multiply
// their counts. Exactly MAX_DOCUMENT_VALUES values pass.
ErrorMarker BinaryReader::CountValue()
{
	if (++_valueCount > MAX_DOCUMENT_VALUES)
		return TooManyValues();
	return nullptr;
}

// The low two bits give the width of the length that follows: 0 for 8 bits, 1 for 16, 2 for 32 and
// 3 for 64. Higher bits are ignored, so a whole text header can be passed in.
Result<Int> BinaryReader::ReadLength(UInt8 sizeCode)
{
	ErrorMarker error = nullptr;
	UInt length = 0;
	switch (sizeCode & 3)
	{
	case 0:
	{
		UInt8 value = 0;
		error = Read(value);
		length = value;
		break;
	}
	case 1:
	{
		UInt16 value = 0;
		error = Read(value);
		length = value;
		break;
	}
	case 2:
	{
		UInt32 value = 0;
		error = Read(value);
		length = value;
		break;
	}
	default:
		error = Read(length);
	}
	if (error)
		return {error, 0};
	// Compared unsigned: a length with its top bit set would turn negative as an Int and slip
	// under the limit.
	if (length > UInt(MAX_DOCUMENT_COUNT))
		return {CountOutOfRange(Int(length)), 0};
	return {nullptr, Int(length)};
}

// The header goes back to the caller because ReadString finds the character width in its higher
// bits.
Result<Int> BinaryReader::ReadTextHeader(UInt8& header)
{
	if (const ErrorMarker error = Read(header))
		return {error, 0};
	return ReadLength(header);
}

// Leaves exactly count bytes in staged, or returns an error. Storage grows by at most
// MAX_STORAGE_AHEAD at a time, so a document that claims a huge length and then ends costs one
// piece more than what arrived.
ErrorMarker BinaryReader::ReadStaged(BaseArray<UInt8>& staged, Int count)
{
	static_cast<void>(staged.Resize(0));
	for (Int got = 0; got < count;)
	{
		const Int piece = count - got < MAX_STORAGE_AHEAD ? count - got : MAX_STORAGE_AHEAD;
		if (!staged.Resize(got + piece))
			return OutOfMemory();
		// Through the buffer: input that ends first reads as a cut document.
		for (Int at = got; at < got + piece; at += BUFFER_SIZE)
		{
			// A piece of two and a half buffers is read in three steps, the last one taking the
			// half.
			const Int step = got + piece - at < BUFFER_SIZE ? got + piece - at : BUFFER_SIZE;
			if (const ErrorMarker error = ReadBytes(staged.GetFirst() + at, step))
				return error;
		}
		got += piece;
	}
	return nullptr;
}

// staged is either empty, and the characters come straight from the input, or it holds the bytes
// read earlier. A text of 0 bytes returns first, as an empty staged would otherwise mean a read.
ErrorMarker BinaryReader::FillText(void* characters, Int bytes, const BaseArray<UInt8>& staged)
{
	if (bytes == 0)
		return nullptr;
	if (staged.IsEmpty())
		return ReadBytes(characters, bytes);
	memcpy(characters, staged.GetFirst(), size_t(bytes));
	return nullptr;
}

// Fills an Id, or an interned slot at target, or drops the bytes. id may be null only when
// interned or _skip is set. The length is a plain 16-bit number, without the header byte of other
// texts.
ErrorMarker BinaryReader::ReadIdText(Id* id, Bool interned, void* target)
{
	UInt16 length = 0;
	if (const ErrorMarker error = Read(length))
		return error;
	if (length > Id::MAX_LENGTH)
		return CountOutOfRange(length);
	if (_skip && !id)
		return SkipBytes(length);
	// The length check above keeps the text within the buffer, and the extra byte holds the
	// terminator that Init needs, as it is given no length.
	char text[Id::MAX_LENGTH + 1];
	if (const ErrorMarker error = ReadBytes(text, length))
		return error;
	text[length] = 0;
	if (interned)
	{
		auto* slot = static_cast<InternedId*>(target);
		if (length == 0)
		{
			slot->_entry = nullptr;
			return nullptr;
		}
		return slot->Init(Id(text));
	}
	if (length == 0)
	{
		id->Reset();
		return nullptr;
	}
	return id->Init(text, true) ? nullptr : OutOfMemory();
}

// Header bit 8 means four bytes per character, bit 4 means two, neither means one. A header of 5
// thus announces a 16-bit length and two-byte characters: a length of 300 stands for 600 bytes.
ErrorMarker BinaryReader::ReadString(void* target)
{
	UInt8 header = 0;
	const Result<Int> length = ReadTextHeader(header);
	if (length._error)
		return length._error;
	const UInt8 shift = (header & 8) ? 2 : (header & 4) ? 1 : 0;
	const Int bytes = length._value << shift;
	if (_skip)
		return SkipBytes(bytes);
	BaseArray<UInt8> staged;
	// A long text is fetched before the target is touched, so input that ends early leaves the old
	// text in place and no large string is made for it.
	if (bytes > MAX_STORAGE_AHEAD)
		if (const ErrorMarker error = ReadStaged(staged, bytes))
			return error;
	auto** slot = static_cast<String**>(target);
	String* text = MakeStringWritable(slot, true);
	// A text that holds wider characters starts anew at the stored width.
	if (text && text->_shift > shift)
	{
		// The slot is cleared after the release, so the next call starts from nothing and not from
		// the text just given up.
		ReleaseStringRef(text);
		*slot = nullptr;
		text = MakeStringWritable(slot, true);
	}
	if (!text)
		return PrivateGetNullReturnError(0);
	// The stored width is passed to Fill as the largest character it can hold.
	const Utf32Char widest = shift == 2 ? 0xFFFFFFFF : shift == 1 ? 0xFFFF : 0xFF;
	if (const ErrorMarker error = stringInterfaceTable.Fill(text, length._value, widest))
		return error;
	// FillText writes this many bytes without looking at the capacity, so the storage has to match
	// exactly.
	if (text->_byteCount != bytes)
		return kernelErrors._create(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, nullptr);
	return FillText(text->_text, bytes, staged);
}

// With asId the text goes there whether or not _skip is set, and target stays untouched and may be
// null. A character takes one byte here, so the length is also the byte count.
ErrorMarker BinaryReader::ReadCString(void* target, Id* asId)
{
	UInt8 header = 0;
	const Result<Int> length = ReadTextHeader(header);
	if (length._error)
		return length._error;
	if (asId)
	{
		// A type's id as a counted text.
		if (length._value > Id::MAX_LENGTH)
			return CountOutOfRange(length._value);
		char text[Id::MAX_LENGTH + 1];
		if (const ErrorMarker error = ReadBytes(text, length._value))
			return error;
		text[length._value] = 0;
		return asId->Init(text, true) ? nullptr : OutOfMemory();
	}
	if (_skip)
		return SkipBytes(length._value);
	BaseArray<UInt8> staged;
	if (length._value > MAX_STORAGE_AHEAD)
		if (const ErrorMarker error = ReadStaged(staged, length._value))
			return error;
	CString* text = MakeCStringWritable(static_cast<CString**>(target), true);
	if (!text)
		return PrivateGetNullReturnError(0);
	if (const ErrorMarker error = cstringInterfaceTable.Fill(text, length._value, 0))
		return error;
	return FillText(text->_text, length._value, staged);
}

// Handles the types that are not stored as a plain copy of their memory. A type without a branch
// here is an error, since there is no telling how many bytes it takes.
ErrorMarker BinaryReader::ReadSpecialValue(const DataType* type, void* target)
{
	if (type == GetBuiltinDataType(BUILTIN_IDENT_VOID_INDEX))
		return nullptr;
	if (type == GetBuiltinDataType(BUILTIN_ID_INDEX))
		return ReadIdText(_skip ? nullptr : static_cast<Id*>(target), false, nullptr);
	if (type == GetBuiltinDataType(BUILTIN_INTERNEDID_INDEX))
		return ReadIdText(nullptr, !_skip, target);
	if (type == GetStringDataType())
		return ReadString(target);
	if (type == GetCStringDataType())
		return ReadCString(target, nullptr);
	if (type == GetFixedDataType(FIXEDTYPE::DATATYPE))
	{
		// A type is stored as its id and looked up again, since a pointer means nothing outside
		// the process that wrote it. The text is consumed while skipping too. An empty id gives a
		// null type, and a failed lookup ends the read.
		Id id;
		if (const ErrorMarker error = ReadCString(nullptr, &id))
			return error;
		if (_skip)
			return nullptr;
		const DataType* found = nullptr;
		if (id.GetLength() > 0)
		{
			const DataTypeResult result = GetDataTypeById(id);
			if (result._error)
				return result._error;
			found = result._type;
		}
		*static_cast<const DataType**>(target) = found;
		return nullptr;
	}
	return IllegalState("Routine GetSecondaryType broken");
}

// The stored order is a type index, an array byte, a count if that byte is not 0, and then the
// value or the elements.
ErrorMarker BinaryReader::ReadData(void* target)
{
	UInt16 index = 0;
	UInt8 isArray = 0;
	if (const ErrorMarker error = Read(index))
		return error;
	if (const ErrorMarker error = Read(isArray))
		return error;
	Int count = 0;
	if (isArray)
	{
		const Result<Int> stored = ReadCount();
		if (stored._error)
			return stored._error;
		count = stored._value;
	}
	const Result<FileTypeEntry*> entry = GetTypeEntry(index);
	if (entry._error)
		return entry._error;
	const DataType* type = entry._value->_classified._type;
	// A Data may hold a Data: one level each, as the writer counts them.
	NestingGuard guard(_depth);
	if (const ErrorMarker error = guard.Enter(TypeText(type)))
		return error;
	// While skipping this refers to _scratch, which is no Data; the uses of it below are kept
	// behind _skip.
	Data& data = *static_cast<Data*>(target);
	MemberEntry element{};
	// Tested before isArray, so the void type empties the Data whatever the array byte says.
	if (type == GetBuiltinDataType(BUILTIN_IDENT_VOID_INDEX))
	{
		if (!_skip)
			data.Reset();
		return nullptr;
	}
	if (isArray)
		return ReadDataArray(data, index, type, count);
	// element carries no type, so ReadElement takes the value as stored and converts nothing.
	if (_skip)
		return ReadElement(element, _scratch, index);
	ReaderTemporary value(type, entry._value->_classified._isSpecialType);
	if (!value.Get())
		return OutOfMemory();
	if (const ErrorMarker error = ReadElement(element, value.Get(), index))
		return error;
	// A Data holds a text through its copy-on-write reference.
	const DataType* held = type->GetDerivedType(DERIVEDTYPE::COW_REFERENCE);
	return data.Set(held && (type == GetStringDataType() || type == GetCStringDataType()) ? held : type, value.Get());
}

// The array is built apart and handed to data after its last element, so a failed element leaves
// data as it was.
ErrorMarker BinaryReader::ReadDataArray(Data& data, UInt16 index, const DataType* type, Int count)
{
	MemberEntry element{};
	const DataType* arrayType = GetArrayReferenceType(type);
	if (!arrayType)
	{
		ReportStop("Assertion failed: adt != nullptr", __LINE__, __FILE__);
		return IllegalState("Assertion failed: adt != nullptr");
	}
	if (_skip)
		return SkipElements(element, index, count);
	const Result<void*> made = NewBaseArray(type, nullptr, 0);
	if (made._error)
		return made._error;
	auto* array = static_cast<ArrayInstance*>(made._value);
	// ReadArrayElements takes the element size from this record and would count one byte per
	// element without it.
	SetMemberDataType(element, type);
	ErrorMarker error = ReadArrayElements(MakeArrayAdapter(array), element, index, count);
	if (!error)
		error = data.Set(arrayType, &array);
	// Drops the creation's reference on success and on failure alike.
	ReleaseArrayRef(array);
	return error;
}

// Leaves in pointee the place the caller reads the value into, or null if there is no value. While
// skipping, a pointer that isn't null yields _scratch, so its value is still consumed.
ErrorMarker BinaryReader::ReadPointer(const DataType* type, void* target, void*& pointee)
{
	pointee = nullptr;
	UInt8 isNull = 0;
	if (const ErrorMarker error = Read(isNull))
		return error;
	if (_skip)
	{
		pointee = isNull ? nullptr : _scratch;
		return nullptr;
	}
	void*& slot = *static_cast<void**>(target);
	if (void* old = slot)
	{
		// Cleared before the old value is freed, so an error further on leaves a null pointer and
		// not a dangling one.
		slot = nullptr;
		type->_operations.Destruct(type, old, 1);
		systemMethodTable.Free(old);
	}
	if (isNull)
		return nullptr;
	void* value = systemMethodTable.Alloc(type->_size > 0 ? type->_size : 1, TARVO_SOURCE_LOCATION);
	if (!value)
		return OutOfMemory();
	// Constructed before it is read, so members missing from the document keep their constructed
	// values.
	type->_operations.Construct(type, value, 1);
	// The target holds the value before its contents are read; an error while reading them then
	// leaves it with an owner.
	slot = value;
	pointee = value;
	return nullptr;
}

// Chooses the decoding by the stored type, from raw bytes through special types, Data and
// references to a structure as the last resort. The target must already suit the stored type,
// which ReadElement sees to.
ErrorMarker BinaryReader::ReadValue(MemberEntry& member, FileTypeEntry& entry, void* target)
{
	const MemberEntry& classified = entry._classified;
	if (classified._rawSize > 0)
		return ReadBytes(_skip ? _scratch : target, classified._rawSize);
	if (classified._isSpecialType)
		return ReadSpecialValue(classified._type, target);
	const DataType* type = classified._type;
	if (type->Has(VALUEKIND::DATA))
		return ReadData(target);
	// Weakness is a flag of the member, not a kind of the type, so it is asked for separately.
	if (type->Has(REFERENCE_KINDS) || (member._flags & DESCRIBEFLAGS::WEAK_REFERENCE))
		return ReadReference(target, type, entry, (member._flags & DESCRIBEFLAGS::WEAK_REFERENCE) != 0);
	return ReadMembers(target, entry);
}

// Serves a member whose type has changed since the document was written, for example from a
// narrower number to a wider one. The target is written by Convert alone, so a failed read leaves
// it as it was.
ErrorMarker BinaryReader::ReadConverted(MemberEntry& member, FileTypeEntry& entry, void* target)
{
	if (_converting)
		return IllegalState("Nested file datatype width conversion is illegal @", NameOf(member));
	const DataType* stored = entry._classified._type;
	// Read into a value of the stored type, then converted into the member.
	ErrorMarker readError = nullptr;
	const auto readAndConvert = [&](void* value) -> ErrorMarker {
		// The flag covers the read alone, so a conversion needed somewhere inside this value is
		// refused.
		_converting = true;
		readError = ReadValue(member, entry, value);
		_converting = false;
		// A read error is kept apart from the result, so a broken document is not reported as a
		// failed conversion.
		return readError ? nullptr : member._type->Convert(target, {stored, value}, CONVERSIONQUALITY::MAY_FAIL);
	};
	ReaderTemporary value(stored, entry._classified._isSpecialType);
	if (!value.Get())
		return OutOfMemory();
	const ErrorMarker converted = readAndConvert(value.Get());
	if (readError)
		return readError;
	if (!converted)
		return nullptr;
	if (IsUnsupportedArgument(converted))
		return IllegalState("File member @ is a different datatype in file and memory", NameOf(member));
	return IllegalState("File member @ is a different datatype in file and memory. A conversion was not possible as the datatype range was exceeded.",
		NameOf(member));
}

// Common entry for members, array elements, set elements and both halves of a map entry. It counts
// the value, finds its stored type, follows a pointer if there is one, and then reads directly or
// with a conversion.
ErrorMarker BinaryReader::ReadElement(MemberEntry& member, void* target, UInt16 typeIndex)
{
	if (const ErrorMarker error = CountValue())
		return error;
	const Result<FileTypeEntry*> found = GetTypeEntry(typeIndex);
	if (found._error)
		return found._error;
	FileTypeEntry& entry = *found._value;
	const DataType* stored = entry._classified._type;
	// A member without a type takes the value as stored. While skipping nothing is converted,
	// since the result is dropped.
	const Bool convert = !_skip && member._type && member._type != stored;
	if (member._flags & DESCRIBEFLAGS::POINTER)
	{
		void* pointee = nullptr;
		// With a conversion ahead, the pointee is allocated as the member's type, because Convert
		// writes its result there.
		if (const ErrorMarker error = ReadPointer(convert ? member._type : stored, target, pointee))
			return error;
		if (!pointee)
			return nullptr;
		target = pointee;
	}
	return convert ? ReadConverted(member, entry, target) : ReadValue(member, entry, target);
}

// Rejects tables that the later walk could not follow. For IF, ELSE, END the depth goes 1, 1, 0
// and the table passes; an ELSE or END outside an IF fails, as does an IF left open.
ErrorMarker BinaryReader::CheckStoredTable(const FileTypeEntry& entry) const
{
	Int depth = 0;
	const BaseArray<MemberEntry>& members = entry._stored._members;
	for (Int i = 0; i < members.GetCount(); ++i)
	{
		const MemberEntry& member = members[i];
		if (member._flags & DESCRIBEFLAGS::IF)
			++depth;
		if ((member._flags & DESCRIBEFLAGS::ELSE) && depth == 0)
			return IllegalState("Number of If/End don't match");
		// Tested at once, so an END that comes before its IF fails even if the totals would
		// balance.
		if ((member._flags & DESCRIBEFLAGS::END) && --depth < 0)
			return IllegalState("Number of If/End don't match");
		if (!member._name)
			continue;
		// The key half of a map follows its value half under the same name.
		const Bool mapPair = i > 0 && (member._flags & DESCRIBEFLAGS::MAP) && members[i - 1]._name &&
			(members[i - 1]._flags & DESCRIBEFLAGS::MAP) && members[i - 1]._nameHash == member._nameHash &&
			strcmp(members[i - 1]._name, member._name) == 0 && (i < 2 || !members[i - 2]._name || strcmp(members[i - 2]._name, member._name) != 0);
		// A key half starts its search before its value half. A third map record of the same name
		// doesn't count as a key half, so it finds the record before it and is refused.
		for (Int j = mapPair ? i - 2 : i - 1; j >= 0; --j)
			if (members[j]._name && members[j]._nameHash == member._nameHash && strcmp(members[j]._name, member._name) == 0)
				return IllegalState("Member @ appears twice", member._name);
	}
	if (depth != 0)
		return IllegalState("Number of If/End don't match");
	return nullptr;
}

// Writes into the stored record where its value goes and how it is read, so ReadMembers needs no
// search by name for each object. A name that isn't found is no error: the member is marked to be
// dropped.
ErrorMarker BinaryReader::MatchMember(FileTypeEntry& entry, Int index)
{
	MemberEntry& member = entry._stored._members[index];
	const Bool isMap = (member._flags & DESCRIBEFLAGS::MAP) != 0;
	const MemberEntry* previous = index > 0 ? &entry._stored._members[index - 1] : nullptr;
	// The second of two neighbouring map records with one name holds the keys. CheckStoredTable
	// has already ruled out longer runs.
	const Bool keyHalf = isMap && previous && previous->_name && strcmp(previous->_name, member._name) == 0;
	// Ignored names and map halves of the other role are dropped silently.
	Bool warn = true;
	for (const MemberEntry& described : entry._description._members)
	{
		if (!described._name || described._nameHash != member._nameHash || strcmp(described._name, member._name) != 0)
			continue;
		if (described._flags & DESCRIBEFLAGS::IGNORED)
		{
			warn = false;
			break;
		}
		// In a description the values' record has an access and the keys' record has none. Both
		// carry the same name, so this test keeps stored keys from being bound to described
		// values.
		if (isMap && keyHalf == (described._access != nullptr))
		{
			warn = false;
			continue;
		}
		if ((described._flags ^ member._flags) & CONTAINER_FLAGS)
			return IllegalState("Element @ cannot be read as the type (set, map, array, generic array) changed.", member._name);
		// A type or a dynamically typed value would not fit a member described otherwise.
		if ((described._flags ^ member._flags) & TYPE_FLAGS)
			return IllegalState("Datatype doesn't match file content");
		member._memberOffset = described._memberOffset;
		// Bits within FILE_FLAGS say how the document was written and stay; the others say how
		// memory is laid out and come from the description.
		member._flags = (member._flags & FILE_FLAGS) | (described._flags & ~FILE_FLAGS);
		member._access = described._access;
		member._helper = described._helper;
		SetMemberDataType(member, described._type);
		return nullptr;
	}
	if (warn)
		OutputAt(OUTPUT_WARNING | OUTPUT_WITHLOCATION, __LINE__, __FILE__, "Can't find file member @ in IO description", {member._name});
	// The offset of -1 makes ReadMembers skip the member. Without a type ReadElement follows the
	// stored one, so the walk stays in step with the input.
	member._memberOffset = -1;
	member._flags &= FILE_FLAGS;
	member._access = nullptr;
	member._helper = nullptr;
	SetMemberDataType(member, nullptr);
	return nullptr;
}

// A record holds its flags, then a mask and a value for IF or ELSE, then a name unless it is ELSE
// or END, and a type index unless TYPE_FLAGS applies. All records are read before any is matched.
ErrorMarker BinaryReader::ReadMemberTable(FileTypeEntry& entry)
{
	if (entry._description._members.GetCount() >= 0xFFFF)
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Too many members registered per structure", {});
	UInt16 count = 0;
	if (const ErrorMarker error = Read(count))
		return error;
	// Both arrays get their final size before the loop, because each member._name will point into
	// the text held by its neighbour in _storedExtra.
	if (!entry._stored._members.Resize(count) || !entry._storedExtra.Resize(count))
		return OutOfMemory();
	for (Int i = 0; i < count; ++i)
	{
		MemberEntry& member = entry._stored._members[i];
		StoredMember& extra = entry._storedExtra[i];
		member = MemberEntry{};
		extra._fileType = NO_TYPE_INDEX;
		if (const ErrorMarker error = Read(member._flags))
			return error;
		if (member._flags & (DESCRIBEFLAGS::IF | DESCRIBEFLAGS::ELSE))
		{
			if (const ErrorMarker error = Read(member._conditionMask))
				return error;
			if (const ErrorMarker error = Read(member._conditionValue))
				return error;
		}
		// These records have no name, and the later checks and the matching pass them over by
		// that.
		if (member._flags & (DESCRIBEFLAGS::ELSE | DESCRIBEFLAGS::END))
			continue;
		UInt8 header = 0;
		const Result<Int> length = ReadTextHeader(header);
		if (length._error)
			return length._error;
		BaseArray<UInt8> name;
		if (const ErrorMarker error = ReadStaged(name, length._value))
			return error;
		if (!extra._name.Resize(length._value + 1))
			return OutOfMemory();
		if (length._value > 0)
			memcpy(extra._name.GetFirst(), name.GetFirst(), size_t(length._value));
		extra._name[length._value] = 0;
		member._name = extra._name.GetFirst();
		member._nameHash = GetMemberNameHash(member._name);
		if (!(member._flags & TYPE_FLAGS))
			if (const ErrorMarker error = Read(extra._fileType))
				return error;
	}
	// Comes before the matching, which relies on names being unique apart from map pairs.
	if (const ErrorMarker error = CheckStoredTable(entry))
		return error;
	for (Int i = 0; i < count; ++i)
		if (entry._stored._members[i]._name)
			if (const ErrorMarker error = MatchMember(entry, i))
				return error;
	return nullptr;
}

// Walks the stored records in document order, whatever the order in the description. OpenValue
// comes before the first member and CloseValue after the last, and neither is called while
// skipping.
ErrorMarker BinaryReader::ReadMembers(void* object, FileTypeEntry& entry)
{
	NestingGuard guard(_depth);
	if (const ErrorMarker error = guard.Enter(entry._id.GetCString() ? entry._id.GetCString() : ""))
		return error;
	const Bool outer = _skip;
	if (!outer)
		if (const ErrorMarker error = entry._description.OpenValue(object, true))
			return error;
	BaseArray<MemberEntry>& members = entry._stored._members;
	const Int count = members.GetCount();
	UInt16 dynamicIndex = NO_TYPE_INDEX;
	const DataType* dynamicType = nullptr;
	for (Int i = 0; i < count;)
	{
		MemberEntry& member = members[i];
		const UInt32 flags = member._flags;
		// Worked out anew for each member, so a dropped member does not affect the next one, while
		// an outer skip covers them all.
		_skip = outer || member._memberOffset == -1;
		if (flags & DESCRIBEFLAGS::ELSE)
		{
			// The branch before was taken: on after the matching END.
			entry._stored.SkipConditionalElements(i, false, 0);
			continue;
		}
		if (flags & DESCRIBEFLAGS::END)
		{
			++i;
			continue;
		}
		HelperRecord* helper = member._helper;
		void* target = _scratch;
		// The offset counts from the helper's instance for a member kept there, otherwise from the
		// object. A dropped member has no helper, so this must stay behind the _skip test.
		if (!_skip)
			target = static_cast<char*>((flags & DESCRIBEFLAGS::IN_HELPER) ? helper->GetInstance() : object) + member._memberOffset;
		// A map is two records: its values, then its keys.
		if ((flags & DESCRIBEFLAGS::MAP) && i + 1 >= count)
			return IllegalState("Map registration broken");
		UInt16 typeIndex = entry._storedExtra[i]._fileType;
		if (flags & CONTAINER_FLAGS)
		{
			// i goes in by reference: a map moves it to the keys' record, and the step at the
			// loop's end moves past that.
			if (const ErrorMarker error = ReadContainer(entry, i, target, dynamicIndex))
				return error;
		}
		else if (flags & DESCRIBEFLAGS::DATATYPE)
		{
			// Read even when the member is dropped, since later DYNAMIC_TYPE members and
			// containers of this structure depend on it. It is local to this call, so nested
			// structures do not see it.
			if (const ErrorMarker error = Read(dynamicIndex))
				return error;
			const Result<FileTypeEntry*> typed = GetTypeEntry(dynamicIndex);
			if (typed._error)
				return typed._error;
			dynamicType = typed._value->_classified._type;
			if (!_skip)
				*static_cast<const DataType**>(target) = dynamicType;
		}
		else
		{
			if (flags & DESCRIBEFLAGS::DYNAMIC_TYPE)
			{
				if (!dynamicType)
					return IllegalState("DYNAMIC_TYPE member @ has no data type", member._name);
				typeIndex = dynamicIndex;
				// The shared record is retyped for this object, as the next object of the
				// structure may name another type.
				if (member._memberOffset != -1)
					SetMemberDataType(member, dynamicType);
			}
			if (const ErrorMarker error = ReadElement(member, target, typeIndex))
				return error;
			if (flags & DESCRIBEFLAGS::IF)
			{
				// After a conversion the target holds the member's type; a dropped member has
				// none, and _scratch then holds the stored type.
				const DataType* conditionType = member._type ? member._type : _types[typeIndex]->_classified._type;
				const Result<UInt> condition = MemberDescription::GetConditionValue(conditionType, target);
				if (condition._error)
					return condition._error;
				// With a mask of 3 and a value of 1, a stored 5 enters the branch because 5 & 3 is
				// 1, while a 6 gives 2 and leaves it.
				if ((condition._value & member._conditionMask) != member._conditionValue)
				{
					// The continue below bypasses the common hook call, so the condition member's
					// hook runs here.
					if (!_skip && (flags & DESCRIBEFLAGS::CALL_HELPER_AFTER_READ) && helper->_readHook)
						if (const ErrorMarker error = helper->_readHook(static_cast<char*>(object) + helper->_baseOffset, helper->GetInstance(),
								member._nameHash))
							return error;
					// Moves i itself, which is why the loop goes on without the usual step.
					entry._stored.SkipConditionalElements(i, true, condition._value);
					continue;
				}
			}
		}
		if (!_skip && (flags & DESCRIBEFLAGS::CALL_HELPER_AFTER_READ) && helper->_readHook)
			if (const ErrorMarker error =
					helper->_readHook(static_cast<char*>(object) + helper->_baseOffset, helper->GetInstance(), member._nameHash))
				return error;
		++i;
	}
	_skip = outer;
	if (outer)
		return nullptr;
	Bool validate = false;
	// CloseValue decides whether the object needs validation, which is put off by adding it to a
	// list.
	if (const ErrorMarker error = entry._description.CloseValue(object, true, &validate))
		return error;
	if (!validate)
		return nullptr;
	// The list keeps the object's address. ReadArrayElements therefore shifts entries when its
	// storage moves, and ReadSet and ReadMap refuse elements that add any.
	return _validation.Append(object, &entry._description, entry._class != nullptr);
}

} // namespace tarvo
