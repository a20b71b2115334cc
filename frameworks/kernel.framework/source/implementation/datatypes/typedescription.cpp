// Reading a type description: identifiers (registered, fixed and parametric
// types), lists (tuples, structures, marked variants), interface sets and
// the suffixes of derived types; and finding a type by the text of its id.
// Nesting and the length of every piece are bounded, since descriptions
// come from documents.
#include <cstring>
#include <new>
#include <utility>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/compositetypes.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/interfaceset.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/data.h"
#include "tarvo/debugoutput.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/objectbase.h"
#include "tarvo/parametrictype.h"
#include "tarvo/string.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// Characters up to '}' that end an identifier (beyond them none does).
constexpr Bool EndsIdentifier(unsigned char c)
{
	return c == ' ' || c == '&' || c == ')' || c == '*' || c == '+' || c == ',' || c == '-' || c == '<' || c == '>' || c == '?' || c == '[' ||
		c == ']' || c == '}';
}

// The answers of EndsIdentifier for the codes 0 to 127, worked out at compile time so that a scan
// needs one array read per character. The index has to be below 128, which ScanIdentifier tests
// first.
struct CharTable
{
	Bool _ends[128] = {};
	constexpr CharTable()
	{
		for (int c = 0; c < 128; ++c)
			_ends[c] = EndsIdentifier(static_cast<unsigned char>(c));
	}
};

constexpr CharTable CHARS;

// Characters that end a description when they follow it.
constexpr Bool EndsDescription(unsigned char c)
{
	// Other characters that end an identifier, such as '*' or '[', start a suffix instead and keep
	// the description going.
	return c == ' ' || c == ')' || c == ',' || c == '>' || c == '}';
}

// The end of the identifier at the start of the text: after a '#' only
// digits continue it.
Int ScanIdentifier(const char* text, Int length)
{
	// The result is a length counted from the text's start, and 0 when the first character already
	// ends the identifier.
	Int i = 0;
	Bool afterHash = false;
	for (; i < length; ++i)
	{
		const unsigned char c = static_cast<unsigned char>(text[i]);
		// Bytes from 128 up aren't looked up in the table, so UTF-8 sequences can be part of an
		// identifier before a '#'.
		if (c == 0 || (c < 128 && CHARS._ends[c]))
			break;
		// This is what lets a letter suffix follow a name directly: in "x#12C" the identifier is
		// "x#12" and the C is left for ParseDescription. Without a '#' the C would count as part
		// of the name.
		if (afterHash && (c < '0' || c > '9'))
			break;
		if (c == '#')
			afterHash = true;
	}
	return i;
}

// The fixed records in the order their names are compared.
constexpr FIXEDTYPE FIXED_NAME_ORDER[] = {FIXEDTYPE::GENERIC, FIXEDTYPE::GENERIC_ARITHMETIC, FIXEDTYPE::VOID, FIXEDTYPE::NULLPTR, FIXEDTYPE::DATATYPE,
	FIXEDTYPE::PARAMETRIC_TYPE};

// ParseIdentifierBase asks here before it asks the registry, so a registered type can't take the
// place of one of these names.
const DataType* FindFixedType(const Id& id)
{
	for (FIXEDTYPE which : FIXED_NAME_ORDER)
	{
		const DataType* fixed = GetFixedDataType(which);
		if (fixed->GetId().GetWord() == id.GetWord() && fixed->GetId() == id)
			return fixed;
	}
	return nullptr;
}

// The pointer that the registry's entry holds as a value of the fixed type;
// null for a missing registry or entry and for a value of another type.
void* FindEntryPointer(const char* registry, const Id& id, FIXEDTYPE type)
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(registry));
	if (!point)
		return nullptr;
	const Data* value = extensionPointInterfaceTable.FindExtension(point, id);
	if (!value)
		return nullptr;
	// The stored value is itself a pointer, so GetTypedPtr gives the address of that pointer and
	// the return reads through it once more.
	const void* stored = value->GetTypedPtr(GetFixedDataType(type));
	return stored ? *static_cast<void* const*>(stored) : nullptr;
}

const DataType* FindRegisteredType(const Id& id)
{
	return static_cast<const DataType*>(FindEntryPointer("tarvo.DataTypes", id, FIXEDTYPE::DATATYPE));
}

ParsedDataType& Fail(ParsedDataType& out, ErrorMarker error)
{
	out = {error, nullptr, 0};
	return out;
}

// The identifier copied with its NUL: in place up to 59 characters, else on the heap.
class IdentifierText
{
public:
	static constexpr Int IN_PLACE = 60;

	~IdentifierText()
	{
		if (_text != _room)
			systemMethodTable.Free(_text);
	}

	// Meant for one call per object, since a second long text would replace the pointer to the
	// first heap block. 59 characters and the NUL fill the 60 bytes in place; 60 characters take a
	// heap block of 61 bytes.
	Bool Set(const char* text, Int length)
	{
		if (length >= IN_PLACE)
		{
			_text = static_cast<char*>(systemMethodTable.Alloc(length + 1, TARVO_SOURCE_LOCATION));
			if (!_text)
			{
				// Points back at the array in place, so that the destructor sees nothing to free.
				_text = _room;
				return false;
			}
		}
		memcpy(_text, text, size_t(length));
		_text[length] = 0;
		return true;
	}

	const char* Get() const { return _text; }

private:
	char _room[IN_PLACE];
	char* _text = _room;
};

// The text being read: a block that may also end at a NUL.
struct Text
{
	const char* _text;
	Int _length;

	// Positions past the end read as 0, so callers can look one or two characters ahead without
	// testing the length. Negative positions aren't checked.
	unsigned char At(Int i) const { return i < _length ? static_cast<unsigned char>(_text[i]) : 0; }
};

constexpr Int MAX_NESTING = 128;
// Lists, sets and parametric arguments open on this thread, also through a
// parametric type's argument reader, which reads its type arguments here.
thread_local Int nesting = 0;

// Counts one open construct for as long as the object lives. The destructor lowers the count even
// when the level was refused, because the constructor has raised it by then; a copy would lower it
// twice, so copying is deleted.
class NestingLevel
{
public:
	// The 128th open level is still allowed and the 129th isn't.
	NestingLevel() : _allowed(++nesting <= MAX_NESTING) {}
	~NestingLevel() { --nesting; }
	NestingLevel(const NestingLevel&) = delete;
	NestingLevel& operator=(const NestingLevel&) = delete;

	Bool IsAllowed() const { return _allowed; }

private:
	Bool _allowed;
};

ParsedDataType Failed(ErrorMarker error)
{
	return {error, nullptr, 0};
}

ParsedDataType OutOfMemory()
{
	return Failed(CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr));
}

ParsedDataType TooDeep()
{
	return Failed(CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "A type description nests more than 128 levels."));
}

ParsedDataType TooLong(const char* what)
{
	return Failed(CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "%s is longer than 4095 characters.", what));
}

// The message with the text from the construct's start to the end in place of %.*s.
ParsedDataType IllegalFrom(const char* format, const Text& text, Int start)
{
	// The block may have no NUL at its end, so the text goes in with an explicit length. The
	// format must hold exactly one %.*s.
	return Failed(CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, format, int(text._length - start), text._text + start));
}

// The end of the piece that starts at the position: the first NUL, end of
// text or one of the stop characters.
Int ScanUntil(const Text& text, Int pos, const char* stops)
{
	// The stop character itself isn't consumed; the caller looks at it to decide how to go on.
	while (text.At(pos) && !strchr(stops, text.At(pos)))
		++pos;
	return pos;
}

// An Id of the piece, copied when it must outlive the text.
ParsedDataType MakePieceId(Id& id, IdentifierText& piece, const Text& text, Int start, Int end, Bool copy, const char* what)
{
	// Tested before the piece is copied, so that an overlong piece costs no allocation.
	if (end - start > Id::MAX_LENGTH)
		return TooLong(what);
	// With copy false the Id is made on the piece's own characters, so the caller has to keep the
	// piece for as long as it uses the id.
	if (!piece.Set(text._text + start, end - start) || !id.Init(piece.Get(), copy))
		return OutOfMemory();
	return {};
}

// Members written in a list, each holding its name.
class EntryList
{
public:
	// The entries live in raw memory from Realloc, so the destructors of their names are called by
	// hand before the block goes.
	~EntryList()
	{
		for (Int i = 0; i < _count; ++i)
			_entries[i]._name.~Id();
		if (_entries)
			systemMethodTable.Free(_entries);
	}

	Bool Add(const DataType* type, Id&& name)
	{
		if (_count == _capacity)
		{
			// The room grows from 8 to 16, 32 and so on. Realloc moves the entries as raw bytes,
			// so a Member must stay valid without its move constructor being called.
			const Int capacity = _capacity ? 2 * _capacity : 8;
			void* grown = systemMethodTable.Realloc(_entries, capacity * Int(sizeof(Member)), TARVO_SOURCE_LOCATION);
			if (!grown)
				return false;
			// The fields change only after success, so that a failed growth leaves the pointer,
			// count and capacity as they were for the destructor.
			_entries = static_cast<Member*>(grown);
			_capacity = capacity;
		}
		new (&_entries[_count]) Member{type, Id()};
		_entries[_count++]._name = std::move(name);
		return true;
	}

	const Member* Get() const { return _entries; }
	Int GetCount() const { return _count; }

private:
	Member* _entries = nullptr;
	Int _count = 0;
	Int _capacity = 0;
};

ParsedDataType ParseDescription(const Text& text, Int start);

// Entries up to the closing ")", each a description with an optional
// " name"; the end is after the ")".
ParsedDataType ParseEntries(const Text& text, Int start, Int pos, EntryList& entries, Int& unnamed)
{
	for (;;)
	{
		// The recursion stops at the character after the type without consuming it: a space starts
		// a name, ',' another entry and ')' ends the list.
		const ParsedDataType entry = ParseDescription(text, pos);
		if (entry._error)
			return entry;
		pos = entry._end;
		Id name;
		if (text.At(pos) == ' ')
		{
			// The name runs up to the next ',' or ')', so further spaces belong to it. It is
			// copied, because the piece ends with this block while the name moves on into the
			// entries.
			const Int end = ScanUntil(text, pos + 1, "),");
			IdentifierText piece;
			const ParsedDataType made = MakePieceId(name, piece, text, pos + 1, end, true, "A member name");
			if (made._error)
				return made;
			pos = end;
		}
		else
			++unnamed;
		// An entry without a name is added too, with an empty Id. The caller judges by the unnamed
		// count whether that is allowed.
		if (!entries.Add(entry._type, std::move(name)))
			return OutOfMemory();
		// Only the end is handed back, as the types are in the entries. Success comes after at
		// least one Add, so a parsed list has one or more entries.
		if (text.At(pos) == ')')
			return {nullptr, nullptr, pos + 1};
		if (text.At(pos) != ',')
			return IllegalFrom("Comma missing in %.*s.", text, start);
		++pos;
	}
}

// The function type of the entries: the parameters first as written, then
// the results; the type asks for the results first.
ParsedDataType MakeFunctionType(const EntryList& entries, Int parameters, Int end)
{
	const Int count = entries.GetCount();
	const Int results = count - parameters;
	// One block holds count names followed by count type pointers, so a single Free releases both.
	// The extra byte keeps the size above 0.
	auto* names = static_cast<Id*>(systemMethodTable.AllocClear(count * Int(sizeof(Id) + sizeof(const DataType*)) + 1, TARVO_SOURCE_LOCATION));
	if (!names)
		return OutOfMemory();
	auto* types = reinterpret_cast<const DataType**>(names + count);
	for (Int i = 0; i < count; ++i)
	{
		// With 2 parameters and 1 result the entries are p0, p1, r0: i = 0 takes entry 2, then i =
		// 1 and i = 2 take entries 0 and 1, which gives r0, p0, p1.
		const Member& entry = entries.Get()[i < results ? parameters + i : i - results];
		new (&names[i]) Id(entry._name);
		types[i] = entry._type;
	}
	const DataTypeResult function = GetFunctionType(count, results, names, types);
	// The names and the block go right after the call, on success and on failure alike, so
	// GetFunctionType must not keep pointers into them.
	for (Int i = 0; i < count; ++i)
		names[i].~Id();
	systemMethodTable.Free(names);
	if (function._error)
		return Failed(function._error);
	return {nullptr, function._type, end};
}

ParsedDataType ParseList(const Text& text, Int start)
{
	// Held until the function returns, so lists inside the entries count on top of this one.
	const NestingLevel level;
	if (!level.IsAllowed())
		return TooDeep();
	EntryList entries;
	Int unnamed = 0;
	ParsedDataType list = ParseEntries(text, start, start + 1, entries, unnamed);
	if (list._error)
		return list;
	Int pos = list._end;
	// Tested before any suffix, because "->" is part of the list's own syntax and ParseDescription
	// has no case for it.
	if (text.At(pos) == '-' && text.At(pos + 1) == '>' && text.At(pos + 2) == '(')
	{
		const Int parameters = entries.GetCount();
		if (unnamed > 0)
			return IllegalFrom("A parameter name is missing in %.*s.", text, start);
		// The results are added behind the parameters in the same entries, and the count taken
		// before marks the border. unnamed is still 0 here, so a higher value afterwards can only
		// come from the results.
		const ParsedDataType results = ParseEntries(text, start, pos + 3, entries, unnamed);
		if (results._error)
			return results;
		if (unnamed > 0)
			return IllegalFrom("A return value name is missing in %.*s.", text, start);
		return MakeFunctionType(entries, parameters, results._end);
	}
	const Int count = entries.GetCount();
	// Either all members have names or none has: "(x a,y)" has a count of 2 and 1 unnamed entry,
	// so it is refused.
	if (unnamed != 0 && unnamed != count)
		return IllegalFrom("A member name is missing in %.*s.", text, start);
	const Member* members = entries.Get();
	// Used with a stride of 0 below, so that this one empty Id serves as the name of each member
	// of the tuple.
	static constinit const Id noName{};
	const StridedKeyBlock<const DataType*> types{&members->_type, count, Int(sizeof(Member))};
	DataTypeResult base = GetOrCreateCompositeType({types, {&noName, count, 0}}, nullptr, VALUEKIND::TUPLE);
	// A list with names takes two steps: the tuple of the bare types is made first and then handed
	// on as the base of the named type.
	if (!base._error && unnamed == 0)
		base = GetOrCreateCompositeType({types, {&members->_name, count, Int(sizeof(Member))}}, base._type, VALUEKIND::NAMED);
	// An 'i' straight after the ")" turns the list into a structure. It has to be consumed here,
	// since it isn't among the suffixes of ParseDescription.
	if (!base._error && text.At(pos) == 'i')
	{
		base = GetStructTypeFromMembers(base._type);
		++pos;
	}
	if (base._error)
		return Failed(base._error);
	return {nullptr, base._type, pos};
}

ParsedDataType ParseInterfaceSet(const Text& text, Int start)
{
	const NestingLevel level;
	if (!level.IsAllowed())
		return TooDeep();
	InterfaceSet set;
	Int pos = start + 1;
	for (;;)
	{
		const Int end = ScanUntil(text, pos, ",>");
		Id id;
		IdentifierText piece;
		// Holds the first failure on the way down: each later step runs only while there is no
		// error, so the set is freed in one place.
		ParsedDataType made = MakePieceId(id, piece, text, pos, end, false, "An interface id");
		const EntityBase* definition = made._error ? nullptr : FindEntityById(&id);
		if (!made._error && !definition)
			made = Failed(CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Virtual interface %s not found.", piece.Get()));
		if (!made._error && !set.Insert(definition))
			made = OutOfMemory();
		if (!made._error && text.At(end) != ',' && text.At(end) != '>')
			made = IllegalFrom("Comma missing in %.*s.", text, start);
		if (made._error)
		{
			set.Free();
			return made;
		}
		// Steps over the ',' or '>', so that after the last id this is the end to hand back.
		pos = end + 1;
		if (text.At(end) == '>')
			break;
	}
	const DataTypeResult type = GetInterfaceSetTypeOf(set);
	if (type._error)
		return Failed(type._error);
	return {nullptr, type._type, pos};
}

// The arguments after "<", read by the parametric type from a String of
// the rest of the text, one character per byte, so that its end is an offset.
ParsedDataType ParseArguments(ParametricType* parametric, const Text& text, Int pos)
{
	const NestingLevel level;
	if (!level.IsAllowed())
		return TooDeep();
	// The rest runs to the first NUL or the end of the block, with the closing '>' included,
	// because only the parametric type can tell where its arguments stop.
	Int length = 0;
	while (text.At(pos + length))
		++length;
	// The extra byte keeps the size above 0 when nothing follows the "<".
	auto* characters = static_cast<Utf32Char*>(systemMethodTable.Alloc(length * Int(sizeof(Utf32Char)) + 1, TARVO_SOURCE_LOCATION));
	String* rest = characters ? stringInterfaceTable.Create(TARVO_SOURCE_LOCATION) : nullptr;
	if (rest)
		AddReference(rest);
	for (Int i = 0; rest && i < length; ++i)
		characters[i] = Utf32Char(text.At(pos + i));
	const Bool made = rest && stringInterfaceTable.AppendChars(rest, characters, length);
	if (characters)
		systemMethodTable.Free(characters);
	// The character buffer is already freed at this point, so the String's reference is all that
	// remains to be given back.
	if (!made)
	{
		if (rest)
			ReleaseStringRef(rest);
		return OutOfMemory();
	}
	const ParsedDataType arguments = parametric->ParseArguments(rest);
	ReleaseStringRef(rest);
	if (arguments._error)
		return arguments;
	// The reader must stop exactly on the closing '>'. For "Array<x>" pos is 6 and the rest is
	// "x>"; an end of 1 points at the '>' at position 7, and the description goes on at 8.
	if (arguments._end < 0 || arguments._end >= length || text.At(pos + arguments._end) != '>')
		return Failed(MakeKernelError(KERNELERROR::UNEXPECTED, TARVO_SOURCE_LOCATION, "Assertion *pos == '>' failed. ", {}));
	return {nullptr, arguments._type, pos + arguments._end + 1};
}

ParsedDataType ParseIdentifierBase(const Text& text, Int start)
{
	const Int end = start + ScanIdentifier(text._text + start, text._length - start);
	Id id;
	IdentifierText identifier;
	const ParsedDataType made = MakePieceId(id, identifier, text, start, end, false, "An identifier");
	if (made._error)
		return made;
	// A '<' right after the name makes it the id of a parametric type, which is looked up in
	// another registry than plain types.
	if (text.At(end) == '<')
	{
		ParametricType* parametric = FindParametricType(id);
		if (!parametric)
			return Failed(CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "No parametric datatype registered for id %s.",
				identifier.Get()));
		return ParseArguments(parametric, text, end + 1);
	}
	const DataType* type = FindFixedType(id);
	if (!type)
		type = FindRegisteredType(id);
	if (!type)
		return Failed(CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "No datatype registered for id %s.", identifier.Get()));
	return {nullptr, type, end};
}

const DataType* InstanceOf(const char* parametricId, const DataType* type)
{
	ParametricType* parametric = FindParametricType(Id(parametricId));
	// An error from the instantiation is dropped here; ParseDescription turns the null into an
	// error of its own.
	return parametric ? InstantiateParametricType(parametric, type, {nullptr, 0})._type : nullptr;
}

// The constant form with opaque kept outermost.
const DataType* ConstFormOf(const DataType* type)
{
	if (type->Has(VALUEKIND::CONST_QUALIFIED))
		return type;
	if (type->Has(VALUEKIND::OPAQUE_QUALIFIED))
	{
		// The opaque layer is taken off, const is put on the type beneath and opaque goes round it
		// again. So "x#1oc" ends in the same order of layers as "x#1co".
		const DataType* inner = GetConstType(type->_underlying);
		return inner ? GetOpaqueType(inner) : nullptr;
	}
	return GetConstType(type);
}

// "*m*k" after a type: its vector type with k components in groups of m.
ParsedDataType ParseVectorSuffix(const Text& text, Int start, Int pos, const DataType* type)
{
	Int numbers[2] = {};
	for (Int& number : numbers)
	{
		if (text.At(pos) != '*' || text.At(pos + 1) < '0' || text.At(pos + 1) > '9')
			return IllegalFrom("A vector size is missing in %.*s.", text, start);
		++pos;
		// Nine digits at most give 999999999, which can't overflow an Int; the tenth one is
		// refused before it is added.
		for (Int digits = 0; text.At(pos) >= '0' && text.At(pos) <= '9'; ++digits, ++pos)
		{
			if (digits == 9)
				return IllegalFrom("A vector size is too long in %.*s.", text, start);
			number = number * 10 + (text.At(pos) - '0');
		}
	}
	// The text has the group size first, while the call wants the components first: "*4*3" fills
	// numbers with 4 and 3 and passes 3, then 4.
	const DataTypeResult vector = GetVectorType(type, numbers[1], numbers[0]);
	if (vector._error)
		return Failed(vector._error);
	return {nullptr, vector._type, pos};
}

ParsedDataType ParseDescription(const Text& text, Int start)
{
	const unsigned char first = text.At(start);
	// The first character chooses the reader: "(" opens a list, "<" an interface set, and anything
	// else is read as an identifier. The loop below then wraps the result in one suffix after
	// another, from left to right.
	ParsedDataType parsed = first == '(' ? ParseList(text, start) : first == '<' ? ParseInterfaceSet(text, start) : ParseIdentifierBase(text, start);
	if (parsed._error)
		return parsed;
	const DataType* type = parsed._type;
	Int pos = parsed._end;
	Bool insideBrackets = false;
	Bool arrayPending = false;
	for (;;)
	{
		const unsigned char c = text.At(pos);
		if (c == 0 || EndsDescription(c))
		{
			// Reached for text such as "x[", where the end comes while the bracket is still open.
			if (insideBrackets)
				return IllegalFrom("Closing ] missing in %.*s.", text, start);
			return {nullptr, type, pos};
		}
		// Has to come before the switch, which would take the '*' for a pointer. Only a digit
		// right after it makes it a vector size.
		if (c == '*' && text.At(pos + 1) >= '0' && text.At(pos + 1) <= '9')
		{
			parsed = ParseVectorSuffix(text, start, pos, type);
			if (parsed._error)
				return parsed;
			type = parsed._type;
			pos = parsed._end;
			continue;
		}
		// Starts as the current type, so that '[' and ']', which may build nothing, still pass the
		// null test below.
		const DataType* next = type;
		switch (c)
		{
		case '*':
			next = GetPointerType(type);
			break;
		case '&':
			// The second '&' is stepped over here and the first one at the loop's end.
			if (text.At(pos + 1) == '&')
			{
				next = GetRVReferenceType(type);
				++pos;
			}
			else
				next = GetLVReferenceType(type);
			break;
		case '+':
			next = GetUniqueReferenceType(type);
			break;
		case 'R':
			next = GetStrongReferenceType(type);
			break;
		case 'C':
			next = GetCOWReferenceType(type);
			break;
		case 'A':
			next = insideBrackets ? InstanceOf("BaseArray", type) : GetACOWReferenceType(type);
			// Inside brackets the A has chosen the array type, so the ']' must not make another
			// one. Outside them the flag stays as it is.
			arrayPending = arrayPending && !insideBrackets;
			break;
		case 'B':
			next = GetBlockType(type);
			break;
		case 'S':
			next = GetStridedBlockType(type);
			break;
		case '?':
			next = GetResultType(type);
			break;
		case 'c':
			next = ConstFormOf(type);
			break;
		case 'o':
			next = type->Has(VALUEKIND::OPAQUE_QUALIFIED) ? type : GetOpaqueType(type);
			break;
		case '[':
			insideBrackets = true;
			arrayPending = true;
			break;
		case ']':
			// In "x[]" the flag set by '[' is still on, so an Array of x is made. In "x[A]" the A
			// has made a BaseArray and cleared the flag, so the ']' only closes the bracket.
			if (arrayPending)
				next = InstanceOf("Array", type);
			insideBrackets = false;
			break;
		default:
			break;
		}
		// The type functions report failure by null alone, so one general error stands for
		// whichever of them failed.
		if (!next)
			return Failed(CreateTextError(TEXTERROR::NULL_RETURN, TARVO_SOURCE_LOCATION, nullptr));
		type = next;
		++pos;
	}
}

} // namespace

ParametricType* FindParametricType(const Id& id)
{
	return static_cast<ParametricType*>(FindEntryPointer("tarvo.ParametricTypes", id, FIXEDTYPE::PARAMETRIC_TYPE));
}

// Text left over after the description is no error here: _end tells where reading stopped, and the
// caller decides whether that is far enough.
ParsedDataType& ParseDataType(ParsedDataType& out, const ValueBlock& block)
{
	const char* text = static_cast<const char*>(block._first);
	if (!text)
		return Fail(out, CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr));
	out = ParseDescription(Text{text, block._count}, 0);
	return out;
}

const DataType* FindDataType(const Id& id)
{
	// An id without text is read as an empty string, so the parser isn't handed a null pointer.
	const char* text = id.GetCString() ? id.GetCString() : "";
	ParsedDataType parsed{};
	ParseDataType(parsed, ValueBlock{text, id.GetLength()});
	char line[2 * Id::MAX_LENGTH + 64];
	if (parsed._error)
	{
		FormatToBuffer(line, Int(sizeof(line)), "Illegal datatype %s: %s", text, ErrorText(parsed._error)._text);
		DebugOutput(OUTPUT_DIAGNOSTIC, line, __LINE__, __FILE__);
		return nullptr;
	}
	// The whole id has to be one description. "x)" stops at the ')' with an end of 1 against a
	// length of 2, so it is refused even if x is a type.
	if (parsed._end != id.GetLength())
	{
		FormatToBuffer(line, Int(sizeof(line)), "Illegal datatype %s: Extra characters at the end.", text);
		DebugOutput(OUTPUT_DIAGNOSTIC, line, __LINE__, __FILE__);
		return nullptr;
	}
	return parsed._type;
}

} // namespace tarvo
