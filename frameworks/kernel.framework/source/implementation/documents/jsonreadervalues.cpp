// How the JSON and XML reader reads one value at the current token: simple
// values from their text (XML character references decoded once), owning
// pointers, arrays, sets, maps, Data values and arrays of any element type.
#include <cmath>
#include <cstring>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/containeraccess.h"
#include "implementation/documents/datareader_json_impl.h"
#include "implementation/documents/readerlimits.h"
#include "implementation/documents/readertemporary.h"
#include "implementation/documents/simpletexttypes.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "implementation/kernelmodule.h"
#include "implementation/strings/xstring_impl.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/array.h"
#include "tarvo/data.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringrecord.h"
#include "tarvo/streamconversion.h"

// ReadElementValue is the hub: it looks at the current token and the entry's flags, creates the
// target of an owned pointer, and passes simple values, containers, Data, references and
// structures to their readers. Containers come back to it for each item, with an entry stripped of
// its container flags. Array items are read in place, while set elements, map pairs and single
// Data values are read into temporaries and then handed over. Because storage moves in both cases,
// the readers share the _validations list and must shift its addresses or refuse pending entries.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr UInt REFERENCE_KINDS = VALUEKIND::POINTER | VALUEKIND::STRONG_REFERENCE | VALUEKIND::COW_REFERENCE | VALUEKIND::ACOW_REFERENCE |
	VALUEKIND::UNIQUE_REFERENCE;
// ItemOf removes exactly these flags; an item that kept one would be read as a container again.
constexpr UInt32 CONTAINER_FLAGS = DESCRIBEFLAGS::SET | DESCRIBEFLAGS::MAP | DESCRIBEFLAGS::ARRAY;
// The largest finite Float32, written as a Float64 so that the test runs before the value is
// narrowed.
constexpr Float64 FLOAT32_LIMIT = 3.4028234663852886e38;
constexpr Float64 FLOAT64_LIMIT = 1.7976931348623157e308;

// For descriptions and access functions that do not fit together, while ReaderMessage reports what
// the document got wrong.
ErrorMarker IllegalState(const char* message)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {});
}

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// A String reference owned by the holder.
struct HeldText
{
	// Set to null when the reference is passed on, as ReadStringValue does for String members; the
	// destructor then leaves it alone.
	String* _text = nullptr;
	HeldText() = default;
	HeldText(const HeldText&) = delete;
	HeldText& operator=(const HeldText&) = delete;
	~HeldText()
	{
		if (_text)
			ReleaseStringRef(_text);
	}
};

// The element a container's items are read with: the member's, as a plain value.
MemberEntry ItemOf(const MemberEntry& member)
{
	MemberEntry item = member;
	item._flags &= ~CONTAINER_FLAGS;
	// The access belongs to the container as a whole and must not be used to open a single item.
	item._access = nullptr;
	return item;
}

struct NamedReference
{
	const Char* _name;
	Utf32Char _character;
};

// Compared character by character, so case counts: "LT" is not decoded.
constexpr NamedReference NAMED_REFERENCES[] = {{"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}, {"amp", '&'}};
// The longest reference between '&' and ';' that can decode: "#x" and 8 digits.
constexpr Int LONGEST_REFERENCE = 10;

// The character the reference between '&' and ';' stands for, or 0.
Utf32Char DecodeReference(const Utf32Char* name, Int length)
{
	for (const NamedReference& named : NAMED_REFERENCES)
	{
		const Int size = Int(strlen(named._name));
		// The lengths are compared first, since name has no terminating zero and "l" must not pass
		// for "lt".
		Bool same = size == length;
		for (Int i = 0; same && i < size; ++i)
			same = name[i] == Utf32Char(named._name[i]);
		if (same)
			return named._character;
	}
	if (length < 2 || name[0] != '#')
		return 0;
	const Bool hex = name[1] == 'x' || name[1] == 'X';
	Int at = hex ? 2 : 1;
	// "#x" or "#X" without a digit decodes to nothing.
	if (at >= length)
		return 0;
	// For "#x41" the value goes from 0 to 4 and then to 4 * 16 + 1 = 65, the letter A. The limit
	// is tested after each digit, so the number cannot overflow however long the text is.
	UInt value = 0;
	for (; at < length; ++at)
	{
		const Utf32Char c = name[at];
		UInt digit;
		if (c >= '0' && c <= '9')
			digit = c - '0';
		else if (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))
			digit = (c | 0x20) - 'a' + 10;
		else
			return 0;
		value = value * (hex ? 16 : 10) + digit;
		if (value > 0x10FFFF)
			return 0;
	}
	// Zero already means failure to the caller, and the surrogate range holds no characters of its
	// own.
	if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
		return 0;
	return Utf32Char(value);
}

// The text with its XML character references decoded in one pass from the
// left: what a reference produces is never read again, and one that cannot
// decode stays as written. The same String when it holds no '&'.
ErrorMarker DecodeXmlReferences(HeldText& text)
{
	String* source = text._text;
	const Int count = xstring::GetCount(source);
	Int first = 0;
	// Text without '&' leaves right after this scan, with no copy made.
	while (first < count && xstring::CharAt(source, first) != '&')
		++first;
	if (first == count)
		return nullptr;
	BaseArray<Utf32Char> characters;
	// Each round appends one character and consumes at least one, so count is enough and the
	// results of Append below can be ignored.
	if (!characters.EnsureCapacity(count))
		return OutOfMemory();
	Utf32Char name[LONGEST_REFERENCE];
	for (Int i = 0; i < count;)
	{
		const Utf32Char c = xstring::CharAt(source, i);
		Utf32Char decoded = 0;
		Int length = 0;
		if (c == '&')
		{
			// Stops at the buffer's size as well as at the text's end, so a lone '&' in a long
			// text looks at most LONGEST_REFERENCE characters ahead.
			while (length < LONGEST_REFERENCE && i + 1 + length < count && xstring::CharAt(source, i + 1 + length) != ';')
			{
				name[length] = xstring::CharAt(source, i + 1 + length);
				++length;
			}
			// The loop may also have ended at its limit or at the end of the text; only a real ';'
			// makes this a reference.
			if (i + 1 + length < count && xstring::CharAt(source, i + 1 + length) == ';')
				decoded = DecodeReference(name, length);
		}
		static_cast<void>(characters.Append(decoded ? decoded : c));
		// A decoded reference is passed whole, with '&' and ';'. In "&amp;lt;" the name has 3
		// characters, so i moves by 5 and the result is "&lt;", which is not decoded again.
		i += decoded ? length + 2 : 1;
	}
	String* result = CreateString(TARVO_SOURCE_LOCATION);
	if (!result)
		return OutOfMemory();
	// Takes the reference that HeldText will release later, or that is given back just below on
	// failure.
	AddReference(result);
	if (SetStringUtf32Chars(result, characters.GetFirst(), characters.GetCount()))
	{
		ReleaseStringRef(result);
		return OutOfMemory();
	}
	// The source is let go only after the new text is complete, so on failure the holder still
	// owns the old one.
	ReleaseStringRef(source);
	text._text = result;
	return nullptr;
}

// Looks at value for SIGNED and at unsignedValue otherwise. For one byte that allows -128 to 127
// or 0 to 255.
Bool InRange(SIMPLE kind, Int size, Int value, UInt unsignedValue)
{
	// The parsers already deliver 64-bit values, and a shift by 64 bits below would be undefined.
	if (size >= 8)
		return true;
	const Int bits = size * 8;
	if (kind == SIMPLE::SIGNED)
		return value >= -(Int(1) << (bits - 1)) && value < (Int(1) << (bits - 1));
	return unsignedValue < (UInt(1) << bits);
}

// Signed values arrive converted to UInt; cutting off the high bytes keeps their two's complement,
// so -1 in one byte is stored as 255. The caller must have checked the range, as larger numbers
// would lose digits silently.
void StoreInteger(void* storage, Int size, UInt value)
{
	switch (size)
	{
	case 1:
		*static_cast<UInt8*>(storage) = UInt8(value);
		break;
	case 2:
		*static_cast<UInt16*>(storage) = UInt16(value);
		break;
	case 4:
		*static_cast<UInt32*>(storage) = UInt32(value);
		break;
	default:
		*static_cast<UInt*>(storage) = value;
	}
}

} // namespace

// Stores the value but leaves the token current, so the caller advances. On an error the storage
// keeps what it had. The words true and false arrive here as well, as NUMBER tokens.
ErrorMarker TextReader::ReadNumberValue(const MemberEntry& entry, void* storage)
{
	const DataType* type = entry._type;
	// The flag is asked first because a DATATYPE entry may have no type to classify.
	const SIMPLE kind = (entry._flags & DESCRIBEFLAGS::DATATYPE) ? SIMPLE::DATATYPE : ClassifySimple(type);
	if (kind == SIMPLE::BOOL)
	{
		const Bool isTrue = ioTextParserInterfaceTable.IsSymbolText(_parser, "true");
		if (!isTrue && !ioTextParserInterfaceTable.IsSymbolText(_parser, "false"))
			return ReaderMessage("Expected 'true' or 'false'");
		*static_cast<UInt8*>(storage) = isTrue ? 1 : 0;
		return nullptr;
	}
	// DATATYPE ends here too, so from this line on the entry's type is not null.
	if (kind != SIMPLE::SIGNED && kind != SIMPLE::UNSIGNED && kind != SIMPLE::FLOAT)
		return ReaderMessage("Expected no number");
	HeldText text;
	text._text = CurrentText();
	if (!text._text)
		return OutOfMemory();
	const Int size = type->_size;
	if (kind == SIMPLE::FLOAT)
	{
		const Result<Float64> number = String::ToFloat64(text._text, 0);
		if (number._error)
			return number._error;
		// Written as a negated comparison so that NaN fails as well, along with infinity. 1e39 is
		// refused for a Float32 but fits a Float64.
		if (!(std::fabs(number._value) <= (size == 4 ? FLOAT32_LIMIT : FLOAT64_LIMIT)))
			return ReaderMessage("Value out of range");
		if (size == 4)
			*static_cast<Float32*>(storage) = Float32(number._value);
		else
			*static_cast<Float64*>(storage) = number._value;
		return nullptr;
	}
	if (kind == SIMPLE::SIGNED)
	{
		const Result<Int> number = String::ToInt64(text._text, 0);
		if (number._error)
			return number._error;
		// 200 is refused for a signed one-byte member, which ends at 127, instead of being stored
		// as -56.
		if (!InRange(kind, size, number._value, 0))
			return ReaderMessage("Value out of range");
		StoreInteger(storage, size, UInt(number._value));
		return nullptr;
	}
	const Result<UInt> number = String::ToUInt64(text._text, 0);
	if (number._error)
		return number._error;
	if (!InRange(kind, size, 0, number._value))
		return ReaderMessage("Value out of range");
	StoreInteger(storage, size, number._value);
	return nullptr;
}

// Like ReadNumberValue, it works on the current token and leaves advancing to the caller.
ErrorMarker TextReader::ReadStringValue(const MemberEntry& entry, void* storage)
{
	const SIMPLE kind = (entry._flags & DESCRIBEFLAGS::DATATYPE) ? SIMPLE::DATATYPE : ClassifySimple(entry._type);
	if (kind != SIMPLE::STRING && kind != SIMPLE::CSTRING && kind != SIMPLE::ID && kind != SIMPLE::INTERNEDID && kind != SIMPLE::DATATYPE)
		return ReaderMessage("Expected no string");
	HeldText text;
	text._text = CurrentText();
	if (!text._text)
		return OutOfMemory();
	// In JSON an '&' is ordinary text and stays as it is.
	if (_isXml)
		if (const ErrorMarker error = DecodeXmlReferences(text))
			return error;
	if (kind == SIMPLE::STRING)
	{
		String*& slot = *static_cast<String**>(storage);
		// The held reference moves into the slot and leaves the holder null, so it is not released
		// twice. The old text is released last, when the slot already shows the new one.
		if (String* old = std::exchange(slot, std::exchange(text._text, nullptr)))
			ReleaseStringRef(old);
		return nullptr;
	}
	if (kind == SIMPLE::CSTRING)
	{
		CString* bytes = nullptr;
		String::ToCString(bytes, text._text, GetUtf8Encoder());
		if (!bytes)
			return OutOfMemory();
		CString*& slot = *static_cast<CString**>(storage);
		if (CString* old = std::exchange(slot, bytes))
			ReleaseCStringRef(old);
		return nullptr;
	}
	// _name is a buffer shared with ReadTypeId, so its content lasts only until the next name is
	// read.
	if (!_name.Assign(text._text))
		return OutOfMemory();
	// Must come before the Id conversions below, which take the text without a length test of
	// their own here.
	if (_name.GetLength() > Id::MAX_LENGTH)
		return CountOutOfRange(_name.GetLength());
	if (kind == SIMPLE::DATATYPE)
	{
		// An empty text stands for no type and stores null, without a lookup that could fail.
		const DataType* found = nullptr;
		if (_name.GetLength() > 0)
		{
			const DataTypeResult result = GetDataTypeById(Id(_name.Get()));
			if (result._error)
				return result._error;
			found = result._type;
		}
		*static_cast<const DataType**>(storage) = found;
		return nullptr;
	}
	if (kind == SIMPLE::INTERNEDID)
	{
		auto* slot = static_cast<InternedId*>(storage);
		if (_name.GetLength() == 0)
		{
			slot->_entry = nullptr;
			return nullptr;
		}
		return slot->Init(Id(_name.Get()));
	}
	auto* id = static_cast<Id*>(storage);
	if (_name.GetLength() == 0)
	{
		id->Reset();
		return nullptr;
	}
	return id->Init(_name.Get(), true) ? nullptr : OutOfMemory();
}

// On entry storage is the address of the pointer; after a false result it is the address of the
// new value, so the caller goes on as with a plain member. True means that an empty pair of braces
// was consumed and the pointer stays null.
Result<Bool> TextReader::ReadOwnedPointer(const DataType* type, void*& storage)
{
	Bool empty = false;
	const Result<JSON_SYMBOL> current = CurrentToken();
	if (current._error)
		return {current._error, false};
	if (current._value == JSON_SYMBOL::STRUCT_OPEN)
	{
		// Only a look ahead: if the object has content, the caller still needs the opening brace
		// as its current token.
		const Result<JSON_SYMBOL> next = PeekFollowingToken();
		if (next._error)
			return {next._error, false};
		empty = next._value == JSON_SYMBOL::STRUCT_CLOSE;
	}
	void*& slot = *static_cast<void**>(storage);
	// The slot is emptied before the old value is destroyed, so it does not point to a dead value
	// if a later step fails.
	if (void* old = std::exchange(slot, nullptr))
	{
		type->_operations.Destruct(type, old, 1);
		systemMethodTable.Free(old);
	}
	if (empty)
	{
		// Two steps, one over each brace.
		if (const ErrorMarker error = AdvanceToken())
			return {error, false};
		return {AdvanceToken(), true};
	}
	void* value = systemMethodTable.Alloc(type->_size > 0 ? type->_size : 1, TARVO_SOURCE_LOCATION);
	if (!value)
		return {OutOfMemory(), false};
	type->_operations.Construct(type, value, 1);
	// Stored only once constructed. From here the slot owns the value, so an error while reading
	// its content needs no cleanup in this function.
	slot = value;
	storage = value;
	return {nullptr, false};
}

// Expects the opening bracket consumed and the array empty, since item i is always stored at index
// i and the array grows by one for each item.
ErrorMarker TextReader::ReadItems(const ArrayAdapter& array, const MemberEntry& item, const Char* commaMessage)
{
	const Int size = item._type && item._type->_size > 0 ? item._type->_size : 1;
	// Entries before this count were queued by values outside this array, so they are left out
	// when addresses are shifted.
	const Int validated = _validations.GetCount();
	for (Int i = 0;; ++i)
	{
		const Result<Bool> closed = NextItem(i, JSON_SYMBOL::ARRAY_CLOSE, commaMessage);
		if (closed._error || closed._value)
			return closed._error;
		// Tested before the array grows, so an item beyond the limit costs no memory.
		if (i >= MAX_DOCUMENT_COUNT)
			return CountOutOfRange(i + 1);
		// The address is taken just before Resize, and only when there is an element to compare
		// with.
		char* before = i > 0 ? static_cast<char*>(array._table->GetElement(&array, 0)) : nullptr;
		if (!array._table->Resize(&array, i + 1, RESIZEFLAGS::NONE))
			return OutOfMemory();
		// Elements read so far may have moved with the storage, and with
		// them the values waiting for validation.
		char* after = static_cast<char*>(array._table->GetElement(&array, 0));
		// The range covers the i elements already read. If they move from address 1000 to 2000, an
		// entry waiting at 1020 must become 2020, or validation would touch the old memory.
		if (before && after != before)
			_validations.Move(validated, before, before + i * size, after - before);
		if (const ErrorMarker error = ReadElementValue(item, nullptr, array._table->GetElement(&array, i)))
			return error;
	}
}

ErrorMarker TextReader::ReadSetElements(const MemberEntry& entry, void* storage)
{
	if (const ErrorMarker error = AdvanceToken())
		return error;
	MapAccess accessor{};
	const MapAccess* set = MemberMap(entry, storage, accessor);
	if (!set)
		return IllegalState("Map/Set bit set, but access function missing.");
	// The document replaces the former content and does not add to it.
	set->_table->Flush(set);
	// The elements are of the described type, a dynamically typed one's included.
	const DataType* keyType = entry._type;
	const MemberEntry item = ItemOf(entry);
	for (Int i = 0;; ++i)
	{
		const Result<Bool> closed = NextItem(i, JSON_SYMBOL::ARRAY_CLOSE, "Illegal character or symbol");
		if (closed._error || closed._value)
			return closed._error;
		// Each element anew: a member the document leaves out keeps its constructed value.
		ReaderTemporary element(keyType, item._isSpecialType);
		if (!element.Get())
			return OutOfMemory();
		// The element is about to be moved out of its temporary, where a queued validation would
		// be left pointing. So an element that queues one is refused by the check below.
		const Int mark = _validations.GetCount();
		if (const ErrorMarker error = ReadElementValue(item, nullptr, element.Get()))
			return error;
		if (const ErrorMarker error = _validations.CheckNoneSince(mark))
			return error;
		// Not looked at afterwards: an element the set already holds is no error.
		Bool created = false;
		const MapInsertion inserted = set->_table->InsertMove(set, element.Get(), created);
		if (inserted._error)
			return inserted._error;
	}
}

// Keys and values alternate in one flat array: ["a", 1, "b", 2] takes two rounds and gives two
// pairs. NextItem handles the separator between pairs, and the comma inside a pair is taken here.
ErrorMarker TextReader::ReadMapElements(const MemberEntry& values, const MemberEntry& keys, void* storage)
{
	if (const ErrorMarker error = AdvanceToken())
		return error;
	MapAccess accessor{};
	const MemberMapAccess opened = OpenMemberMap(values, storage, accessor);
	if (opened._problem)
		return IllegalState(opened._problem);
	const MapAccess* map = opened._map;
	const DataType* keyType = opened._keyType;
	const DataType* valueType = opened._valueType;
	// The temporaries are built with the map's own types but filled through the entries, so a
	// difference would write one type into memory made for another.
	if (keyType != keys._type || valueType != values._type)
		return IllegalState("Map DataType mismatch.");
	const MemberEntry keyItem = ItemOf(keys);
	const MemberEntry valueItem = ItemOf(values);
	for (Int i = 0;; ++i)
	{
		const Result<Bool> closed = NextItem(i, JSON_SYMBOL::ARRAY_CLOSE, "Expected comma");
		if (closed._error || closed._value)
			return closed._error;
		ReaderTemporary key(keyType, keyItem._isSpecialType);
		ReaderTemporary value(valueType, valueItem._isSpecialType);
		if (!key.Get() || !value.Get())
			return OutOfMemory();
		// One mark covers key and value, as both leave their temporaries below.
		const Int mark = _validations.GetCount();
		if (const ErrorMarker error = ReadElementValue(keyItem, nullptr, key.Get()))
			return error;
		if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COMMA))
			return error;
		if (const ErrorMarker error = ReadElementValue(valueItem, nullptr, value.Get()))
			return error;
		if (const ErrorMarker error = _validations.CheckNoneSince(mark))
			return error;
		Bool created = false;
		const MapInsertion inserted = map->_table->InsertMove(map, key.Get(), created);
		if (inserted._error)
			return inserted._error;
		// The value is moved into this place next, so null cannot be accepted even without an
		// error.
		if (!inserted._value)
			return OutOfMemory();
		// A key met twice keeps the later value.
		valueType->_operations.MoveFrom(valueType, inserted._value, value.Get(), 1);
	}
}

// Consumes the name and its colon, so the parser then stands on the value.
ErrorMarker TextReader::ExpectName(const Char* name, const Char* message)
{
	if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRING))
		return error;
	const Result<Bool> is = CurrentTextIs(name);
	if (is._error)
		return is._error;
	if (!is._value)
		return ReaderMessage(message);
	if (const ErrorMarker error = AdvanceToken())
		return error;
	return ExpectAndAdvance(JSON_SYMBOL::COLON);
}

// Reads the type name together with the comma behind it, so the next name is current on return.
Result<const DataType*> TextReader::ReadTypeId()
{
	if (const ErrorMarker error = ExpectName("dataType", "Illegal symbol, expected 'dataType'"))
		return {error, nullptr};
	if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRING))
		return {error, nullptr};
	if (const ErrorMarker error = CurrentText(_name))
		return {error, nullptr};
	if (_name.GetLength() > Id::MAX_LENGTH)
		return {CountOutOfRange(_name.GetLength()), nullptr};
	Id id;
	if (!id.Init(_name.Get(), true))
		return {OutOfMemory(), nullptr};
	if (const ErrorMarker error = AdvanceToken())
		return {error, nullptr};
	const DataTypeResult found = GetDataTypeById(id);
	if (found._error)
		return {found._error, nullptr};
	// If the comma is missing, the type is still filled in beside the error; callers must test the
	// error first.
	return {ExpectAndAdvance(JSON_SYMBOL::COMMA), found._type};
}

// Gives a value outside any class member, such as the content of a Data, the entry that
// ReadElementValue needs.
Result<MemberEntry> TextReader::DescribedItem(const DataType* type)
{
	MemberEntry item{};
	SetMemberDataType(item, type);
	const Result<MemberDescription*> described = GetElementDescription(type, nullptr);
	item._description = described._value;
	return {described._error, item};
}

// Starts behind the opening brace and accepts {"dataType": "x", "isArray": true, "content":
// [...]}, in this order, with "isArray" optional. Empty braces reset the Data.
ErrorMarker TextReader::ReadDataValue(void* storage)
{
	Data& data = *static_cast<Data*>(storage);
	const Result<JSON_SYMBOL> token = CurrentToken();
	if (token._error)
		return token._error;
	if (token._value == JSON_SYMBOL::STRUCT_CLOSE)
	{
		data.Reset();
		return AdvanceToken();
	}
	const Result<const DataType*> type = ReadTypeId();
	if (type._error)
		return type._error;
	if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::STRING))
		return error;
	Bool isArray = false;
	const Result<Bool> arrayFlag = CurrentTextIs("isArray");
	if (arrayFlag._error)
		return arrayFlag._error;
	if (arrayFlag._value)
	{
		if (const ErrorMarker error = AdvanceToken())
			return error;
		if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COLON))
			return error;
		if (const ErrorMarker error = ExpectToken(JSON_SYMBOL::NUMBER))
			return error;
		const Result<Bool> isTrue = CurrentTextIs("true");
		if (isTrue._error)
			return isTrue._error;
		// A written false has the same effect as leaving the flag out.
		isArray = isTrue._value;
		if (const ErrorMarker error = AdvanceToken())
			return error;
		if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::COMMA))
			return error;
	}
	if (const ErrorMarker error = ExpectName("content", "Illegal symbol, expected 'content'"))
		return error;
	const Result<MemberEntry> item = DescribedItem(type._value);
	if (item._error)
		return item._error;
	if (!isArray)
	{
		ReaderTemporary value(type._value, item._value._isSpecialType);
		if (!value.Get())
			return OutOfMemory();
		// The Data is set from a temporary that ends with this block, so no validation may stay
		// queued for it.
		const Int mark = _validations.GetCount();
		if (const ErrorMarker error = ReadElementValue(item._value, nullptr, value.Get()))
			return error;
		if (const ErrorMarker error = _validations.CheckNoneSince(mark))
			return error;
		// A Data holds a text through its copy-on-write reference.
		const DataType* held = type._value->GetDerivedType(DERIVEDTYPE::COW_REFERENCE);
		// Other types that have a copy-on-write form are still stored as themselves.
		const Bool text = type._value == GetStringDataType() || type._value == GetCStringDataType();
		if (const ErrorMarker error = data.Set(held && text ? held : type._value, value.Get()))
			return error;
		return ExpectAndAdvance(JSON_SYMBOL::STRUCT_CLOSE);
	}
	const DataType* arrayType = GetArrayReferenceType(type._value);
	if (!arrayType)
		return IllegalState("Assertion failed: adt != nullptr");
	const Result<void*> made = NewBaseArray(type._value, nullptr, 0);
	if (made._error)
		return made._error;
	auto* array = static_cast<ArrayInstance*>(made._value);
	// Errors are collected in one variable and not returned at once, so that each path reaches the
	// release of the array below.
	ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::ARRAY_OPEN);
	if (!error)
		error = ReadItems(MakeArrayAdapter(array), item._value, "Illegal character or symbol, expected comma");
	if (!error)
		error = data.Set(arrayType, &array);
	ReleaseArrayRef(array);
	if (error)
		return error;
	return ExpectAndAdvance(JSON_SYMBOL::STRUCT_CLOSE);
}

// The storage is itself an array whose element type comes from the document, written as
// {"dataType": "x", "content": [...]} and read from behind the opening brace.
ErrorMarker TextReader::ReadGenericArray(void* storage)
{
	const Result<JSON_SYMBOL> token = CurrentToken();
	if (token._error)
		return token._error;
	// An empty array names no element type: the array stays as it is.
	if (token._value == JSON_SYMBOL::STRUCT_CLOSE)
		return AdvanceToken();
	const Result<const DataType*> type = ReadTypeId();
	if (type._error)
		return type._error;
	if (const ErrorMarker error = ExpectName("content", "Illegal symbol, expected 'content'"))
		return error;
	if (const ErrorMarker error = ExpectAndAdvance(JSON_SYMBOL::ARRAY_OPEN))
		return error;
	const Result<MemberEntry> item = DescribedItem(type._value);
	if (item._error)
		return item._error;
	const Result<void*> made = NewBaseArray(type._value, nullptr, 0);
	if (made._error)
		return made._error;
	auto* empty = static_cast<ArrayInstance*>(made._value);
	auto* array = static_cast<ArrayInstance*>(storage);
	// The array takes over the element type.
	const ErrorMarker taken = array->_table->CopyFrom(array, empty);
	// Released before the result is tested, so a failed copy does not leak it.
	ReleaseArrayRef(empty);
	if (taken)
		return taken;
	if (const ErrorMarker error = ReadItems(MakeArrayAdapter(array), item._value, "Illegal character or symbol"))
		return error;
	return ExpectAndAdvance(JSON_SYMBOL::STRUCT_CLOSE);
}

// Expects the parser on the value's first token and, on success, leaves it behind the last one.
// keys is needed for maps alone and is null for the items of containers.
ErrorMarker TextReader::ReadElementValue(const MemberEntry& entry, const MemberEntry* keys, void* storage)
{
	Result<JSON_SYMBOL> token = CurrentToken();
	if (token._error)
		return token._error;
	// Kept because later steps move the parser on, while the choice of reader still depends on the
	// first token.
	const JSON_SYMBOL kind = token._value;
	if (kind != JSON_SYMBOL::STRING && kind != JSON_SYMBOL::NUMBER && kind != JSON_SYMBOL::STRUCT_OPEN && kind != JSON_SYMBOL::ARRAY_OPEN)
		return ReaderMessage("Expected '{', '[', string or number");
	const UInt32 flags = entry._flags;
	const DataType* type = entry._type;
	// A DATATYPE member holds a type whatever it is described with.
	if (!type && !(flags & DESCRIBEFLAGS::DATATYPE))
		return IllegalState("Description is in illegal state");
	// Redirects storage to the newly made value, so everything below fills the target and not the
	// pointer. The token is unchanged unless the braces were empty.
	if (flags & DESCRIBEFLAGS::POINTER)
	{
		const Result<Bool> empty = ReadOwnedPointer(type, storage);
		if (empty._error || empty._value)
			return empty._error;
	}
	if (kind == JSON_SYMBOL::STRING || kind == JSON_SYMBOL::NUMBER)
	{
		const ErrorMarker error = kind == JSON_SYMBOL::NUMBER ? ReadNumberValue(entry, storage) : ReadStringValue(entry, storage);
		// Advances only after the value is stored, because both readers take their text from the
		// current token.
		return error ? error : AdvanceToken();
	}
	// Lives to the end of the function, so it spans everything nested in this value.
	Level level(*this);
	if (const ErrorMarker error = level.Enter(entry._name ? entry._name : TypeText(type)))
		return error;
	// Such an array must name its element type, so it is written as an object and takes the path
	// behind the brace.
	const Bool generic = type == GetFixedDataType(FIXEDTYPE::GENERIC);
	if (kind == JSON_SYMBOL::ARRAY_OPEN)
	{
		if ((flags & DESCRIBEFLAGS::ARRAY) && !generic)
		{
			if (const ErrorMarker error = AdvanceToken())
				return error;
			const ArrayAdapter array = MemberArray(entry, storage);
			// Earlier elements go first, as ReadItems counts from index 0.
			array._table->Flush(&array);
			return ReadItems(array, ItemOf(entry), "Expected comma");
		}
		if (flags & DESCRIBEFLAGS::MAP)
		{
			if (!keys)
				return IllegalState("Description is in illegal state");
			return ReadMapElements(entry, *keys, storage);
		}
		if (flags & DESCRIBEFLAGS::SET)
			return ReadSetElements(entry, storage);
		return ReaderMessage("Expected no '{'");
	}
	// All readers below expect to start behind the opening brace.
	if (const ErrorMarker error = AdvanceToken())
		return error;
	if ((flags & DESCRIBEFLAGS::ARRAY) && generic)
		return ReadGenericArray(storage);
	// A container's storage is no structure of its element type.
	if (flags & CONTAINER_FLAGS)
		return ReaderMessage("Expected no '{'");
	if (type->Has(VALUEKIND::DATA))
		return ReadDataValue(storage);
	// The weak flag leads here even when the type is no reference, so that ReadReference can
	// refuse it instead of the value being read as a structure.
	if (type->Has(REFERENCE_KINDS) || (flags & DESCRIBEFLAGS::WEAK_REFERENCE))
		return ReadReference(entry, storage, (flags & DESCRIBEFLAGS::WEAK_REFERENCE) != 0);
	if (!entry._description)
		return IllegalState("Description is in illegal state");
	return ReadStructMembers(*entry._description, storage);
}

} // namespace tarvo
